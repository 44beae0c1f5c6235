// Standard input as a host source through the user callbacks: read once,
// front to back. It keeps the first bytes it reads, so that the stream's
// creation can go back to the start after looking at the signature and the
// tool can find STREAMINFO; past those every move is refused, and so the
// stream cannot be moved.
#pragma once

#include "streaminfo.hpp"

#include <zevo.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zevoflac {

class StdinSource {
public:
    explicit StdinSource(int fd);
    StdinSource(const StdinSource &) = delete;
    StdinSource &operator=(const StdinSource &) = delete;

    // Reads the first bytes (without consuming them for the stream) and
    // finds STREAMINFO there; nullopt when they hold none.
    std::optional<StreamInfo> probe();

    // The callbacks, with `this` as their user pointer: no length, moves only
    // inside the kept start, the flag of a live stream.
    static const ZevoFileProcs kProcs;

    // The errno of a read that failed (the stream then saw its end), or 0.
    int read_error() const { return read_error_; }

private:
    static constexpr size_t kKeptBytes = 64 * 1024;

    uint32_t read(unsigned char *buffer, uint32_t length);
    // Reads from the descriptor into `buffer`; 0 at the end, on an error or
    // after an interrupt.
    size_t read_fd(unsigned char *buffer, size_t length);
    bool seek(uint64_t offset);

    int fd_;
    std::vector<unsigned char> kept_; // every byte read so far, while `keeping_`
    bool keeping_ = true;
    uint64_t position_ = 0;           // the source's read position
    int read_error_ = 0;

    friend struct StdinCallbacks;
};

}  // namespace zevoflac
