// WAV and RF64 files read back for the tool's tests: their chunks walked
// strictly (libsndfile forgives sizes that lie, so it cannot judge them),
// then opened with libsndfile for what a reader of the file sees.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zevoflac::test {

struct WavFile {
    bool rf64 = false;
    bool unknown_sizes = false; // RIFF and data sizes 0xFFFFFFFF (a stream of unknown length)
    uint16_t format_tag = 0;    // 1 PCM, 3 float, 0xFFFE extensible
    uint16_t sub_format = 0;    // of an extensible one: 1 PCM, 3 float
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t container_bits = 0;
    uint16_t valid_bits = 0;    // container bits unless extensible
    uint32_t channel_mask = 0;  // 0 unless extensible
    bool has_fact = false;
    uint64_t fact_frames = 0;
    std::string data;           // the data chunk's bytes

    SF_INFO sndfile{};          // what libsndfile makes of it
    std::vector<int> sndfile_map; // libsndfile's channel map, empty when none
};

// Walks the chunks: the RIFF (or ds64) size covers the file exactly, chunks
// follow one another to its end, each padded to an even size, the data size
// is that of the samples; with `allow_unknown_sizes`, the streaming form
// whose sizes say "unknown" passes too. Then libsndfile opens it from memory.
::testing::AssertionResult read_wav(const std::string &bytes, WavFile &wav, bool allow_unknown_sizes = false);

// The samples libsndfile reads, as 32-bit integers (PCM scaled to the top
// bits, as libsndfile does).
std::vector<int32_t> sndfile_ints(const std::string &bytes);

// Little-endian values of `width` bytes each, sign-extended; unsigned bytes
// made signed around 0x80 for width 1.
std::vector<int32_t> le_samples(const std::string &bytes, unsigned width);

}  // namespace zevoflac::test
