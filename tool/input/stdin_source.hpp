// Standard input, or a FIFO named as an input, as a host source through the
// user callbacks: read once, front to back, with no seek callback, so that
// its stream cannot move. The tool looks at the first bytes for STREAMINFO
// before the stream is made; they are kept and delivered first. An ID3v2 tag before "fLaC", which the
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

    // The bytes delivered last are kept, kHistoryBytes of them, so that a
    // stream of its own can be made of the rest from a place the first
    // stream has read past (a link it cannot carry), and a link's STREAMINFO
    // read there. Offsets count the bytes delivered, as the host counts the
    // first stream's source (past an ID3v2 tag the probe left out).
    static constexpr size_t kHistoryBytes = size_t{4} << 20;
    // From now on reads deliver the bytes from `offset` on; false, changing
    // nothing, when they are no longer kept (or not yet read).
    bool rewind_to(uint64_t offset);
    // STREAMINFO from the bytes kept at `offset`, as parse_streaminfo finds it.
    std::optional<StreamInfo> streaminfo_at(uint64_t offset) const;

private:
    uint32_t read(unsigned char *buffer, uint32_t length);
    // Reads from the descriptor into `buffer`; 0 at the end, on an error or
    // after an interrupt.
    size_t read_fd(unsigned char *buffer, size_t length);
    // Where the next byte from the descriptor goes.
    uint64_t read_end() const { return kept_from_ + kept_.size(); }

    int fd_;
    bool owned_;
    // The bytes from offset kept_from_ on: the probe's, then whatever was
    // read after them, the oldest dropped as more come.
    std::vector<unsigned char> kept_;
    uint64_t kept_from_ = 0;
    uint64_t position_ = 0;   // the next byte to deliver; below read_end() after a rewind
    uint64_t skip_bytes_ = 0; // of a tag longer than the probe read, still to be read and dropped
    int read_error_ = 0;

    friend struct StdinCallbacks;
};

}  // namespace zevoflac
