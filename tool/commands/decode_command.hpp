// zevoflac decode
#pragma once

#include "common/position.hpp"
#include "output/sample_form.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevoflac {

struct DecodeOptions {
    std::vector<std::string> inputs;
    std::optional<std::string> output;   // "-" for standard output; one input only
    bool raw = false;                    // the samples without a WAV header
    SampleChoice samples = SampleChoice::Own;
    bool force = false;                  // write over an existing output
    bool silent = false;                 // no progress and no summary lines
    std::optional<Position> start;       // first sample frame to write
    std::optional<Position> end;         // the frame to stop before
    std::optional<uint64_t> frames;      // at most this many sample frames
};

// Where an input's output goes without -o: beside a local input, with
// ".wav" (".raw") in place of its extension; for other URLs the last part of
// the path, in the current directory; standard input goes to standard output.
std::string default_output(const std::string &input, bool raw);

// Decodes each input through the loaded plugin. Returns the exit status: 0,
// 1 when any input failed, 128 + the signal after an interrupt (which stops
// at once); failures and warnings go to standard error.
int run_decode(const DecodeOptions &options);

}  // namespace zevoflac
