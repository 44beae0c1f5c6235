// Where decode sends the converted samples: raw bytes or a WAV file, on a
// descriptor that can seek back (a file) or only go forward (a pipe).
#pragma once

#include "output/wav_header.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zevoflac {

class Sink {
public:
    virtual ~Sink() = default;
    // Whole frames of output samples, little-endian.
    virtual void write(const unsigned char *data, size_t bytes) = 0;
    // Completes the output; throws std::runtime_error when it cannot. Returns
    // a note when the output had to depart from the samples to stay well
    // formed (a header already sent with another length), else "".
    virtual std::string finish() = 0;
};

// The environment variable that lowers the size beyond which a WAV file
// becomes RF64 (a number of bytes), so that tests can reach it cheaply.
inline constexpr const char *kRf64ThresholdEnvironment = "ZEVOFLAC_RF64_THRESHOLD";

// The most sample bytes written as a RIFF WAV file before RF64 takes over:
// what a RIFF header can count, or less through the variable above.
uint64_t rf64_threshold(const WavSamples &samples, WavLayout layout);

// Samples as they are, no header.
std::unique_ptr<Sink> raw_sink(int fd, std::string name);

// A WAV file on a descriptor that can seek, positioned at its start. The
// header is completed at the end with the real length: RIFF while it fits,
// RF64 beyond. `expected_bytes`, when known, chooses the layout at once; a
// length that turns out wrong is still met.
std::unique_ptr<Sink> wav_file_sink(int fd, std::string name, const WavSamples &samples,
                                    std::optional<uint64_t> expected_bytes);

// A WAV stream on a descriptor that cannot seek. With a length known in
// advance the header states it (RIFF or RF64) and the data is held to it: a
// surplus is cut off, a shortfall made up with silence, and finish() says
// which. With none, the header's sizes say "unknown" (0xFFFFFFFF).
std::unique_ptr<Sink> wav_stream_sink(int fd, std::string name, const WavSamples &samples,
                                      std::optional<uint64_t> expected_bytes);

// Writes all of `data` or throws with the system's reason.
void write_all(int fd, const unsigned char *data, size_t bytes, const std::string &name);

}  // namespace zevoflac
