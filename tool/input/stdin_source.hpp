// Standard input, or a FIFO named as an input, as a host source through the
// user callbacks: read once, front to back, with no seek callback, so that
// its stream cannot move. The
// tool looks at the first bytes for STREAMINFO before the stream is made;
// they are kept and delivered first. An ID3v2 tag before "fLaC", which the
// plugin can pass over only on a source that moves, is left out here.
#pragma once

#include "input/streaminfo.hpp"

#include <zevo.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zevoflac {

class StdinSource {
public:
    // `owned`: the descriptor is the tool's own (a FIFO it opened), closed
    // with the source.
    explicit StdinSource(int fd, bool owned = false);
    StdinSource(const StdinSource &) = delete;
    StdinSource &operator=(const StdinSource &) = delete;
    ~StdinSource();

    // Reads the first bytes (without consuming them for the stream) and
    // finds STREAMINFO there; nullopt when they hold none.
    std::optional<StreamInfo> probe();

    // The callbacks, with `this` as their user pointer: no length, no moves.
    static const ZevoFileProcs kProcs;

    // The errno of a read that failed (the stream then saw its end), or 0.
    int read_error() const { return read_error_; }

private:
    uint32_t read(unsigned char *buffer, uint32_t length);
    // Reads from the descriptor into `buffer`; 0 at the end, on an error or
    // after an interrupt.
    size_t read_fd(unsigned char *buffer, size_t length);

    int fd_;
    bool owned_;
    std::vector<unsigned char> kept_; // the probe's bytes, until delivered
    size_t served_ = 0;               // of `kept_`
    uint64_t skip_bytes_ = 0;         // of a tag longer than `kept_`, still to be read and dropped
    int read_error_ = 0;

    friend struct StdinCallbacks;
};

}  // namespace zevoflac
