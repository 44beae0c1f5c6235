// Where decode sends the stream's samples: raw bytes or a WAV file, on a path
// or on standard output.
#pragma once

#include "wav_writer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zevoflac {

class Output {
public:
    virtual ~Output() = default;
    // Whole sample frames, in the stream's byte order.
    virtual void write(const unsigned char *data, size_t bytes) = 0;
    // Completes the output; throws std::runtime_error when it cannot. Returns
    // a note when the output had to depart from the data to stay well formed
    // (a WAV whose header promised another length), else "".
    virtual std::string finish() = 0;
};

// `path` "-" is standard output. `raw` writes the bytes as they come;
// otherwise a WAV file of `format` is written. `expected_bytes` is the length
// of the data when it is known before decoding: a WAV on a pipe, which cannot
// seek back to its header, is written with a header for that length, and
// without one through a temporary file that is copied out at the end.
std::unique_ptr<Output> open_output(const std::string &path, bool raw, const AudioFormat &format,
                                    std::optional<uint64_t> expected_bytes);

}  // namespace zevoflac
