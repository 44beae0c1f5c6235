// zevoflac decode
#pragma once

#include "start_position.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zevoflac {

struct DecodeOptions {
    std::string input;
    std::string output;                  // "-" for standard output
    bool raw = false;                    // the stream's bytes instead of a WAV file
    bool float_samples = false;          // ask the plugin for 32-bit float output
    std::optional<StartPosition> start;  // first sample frame to write
    std::optional<uint64_t> frames;      // at most this many sample frames
};

// Decodes `input` through the loaded plugin into `output`. Returns the exit
// status; failures are reported on standard error.
int run_decode(const DecodeOptions &options);

}  // namespace zevoflac
