// What the decode tests share: fixtures made with libFLAC's encoder, flac's
// own decode of them, and a run of the tool onto each kind of output.
#pragma once

#include "fixtures.h"
#include "reference_tools.hpp"
#include "subprocess.hpp"
#include "wav_readback.hpp"

#include <string>
#include <vector>

namespace zevoflac::test {

bool have_flac();

struct Source {
    unsigned bits = 16;
    unsigned channels = 2;
    unsigned rate = 44100;
    unsigned frames = 3000;
    bool ogg = false;
    bool total = true; // STREAMINFO states the total (and the MD5)
};

// Encodes the fixture signal of `source` into DIR/NAME.flac (.oga for Ogg).
std::string encode(const TempDir &dir, const std::string &name, const Source &source);

// flac -d's WAV of a native FLAC file, as bytes and read back.
std::string flac_wav_bytes(const std::string &path);
WavFile flac_wav(const std::string &path);

// Where the decode goes.
enum class Target { WavFile, WavPipe, WavSeekableStdout, RawFile, RawPipe };
const char *target_name(Target target);
bool is_wav(Target target);

struct Decoded {
    RunResult run;
    std::string bytes;       // the output, WAV or raw
    std::string output_name; // as the tool names it: the file's path, or "standard output"
};

// `zevoflac decode -s INPUT EXTRA... -o OUT` onto `target`, in `dir`; without
// -s when `silent` is false, so that the summary line is printed.
Decoded decode(const std::string &input, Target target, const TempDir &dir, std::vector<std::string> extra = {},
               RunOptions options = {}, bool silent = true);

// The samples of an output: the raw bytes, or the WAV's data chunk.
::testing::AssertionResult samples_of(const Decoded &decoded, Target target, std::string &data,
                                      WavFile *wav_out = nullptr, bool allow_unknown_sizes = false);

// Halves the total of a native file's STREAMINFO: a file that holds more
// than it announces.
void halve_total(const std::string &path);

}  // namespace zevoflac::test
