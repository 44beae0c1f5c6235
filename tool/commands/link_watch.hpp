// Following the links of a chained stream through a pass: after each read the
// plugin's link record tells whether the stream went into another link and
// where it begins in the output, so that each link's samples are hashed
// against its own STREAMINFO (read from the source where the link begins).
// Reads stop where the link being played ends by its STREAMINFO, so that one
// read never spans two links whose boundary is known beforehand.
#pragma once

#include "commands/link_digests.hpp"
#include "input/stream.hpp"
#include "input/streaminfo.hpp"

#include <cstdint>
#include <functional>
#include <optional>

namespace zevoflac {

class LinkWatch {
public:
    using StreamInfoAt = std::function<std::optional<StreamInfo>(uint64_t source_offset)>;

    // For a pass over `stream` from its start. `first_number`: the number in
    // the source of the stream's first link (1, or the link the rest of a
    // source was opened at). `first_info`: the first link's STREAMINFO, read
    // already; later links' come from `streaminfo_at`.
    LinkWatch(const Stream &stream, uint32_t first_number, std::optional<StreamInfo> first_info,
              StreamInfoAt streaminfo_at, LinkDigests &digests);

    // The most sample frames the next read, from output frame `frame` on,
    // may take without passing the end the link being played announces; no
    // bound when it announces none or has gone past it.
    uint64_t room_frames(uint64_t frame) const;
    // After each read.
    void after_read();

private:
    void begin(uint32_t link, uint64_t position, std::optional<StreamInfo> info);

    const Stream &stream_;
    const uint32_t first_number_;
    const StreamInfoAt streaminfo_at_;
    LinkDigests &digests_;
    bool chained_ = false;        // the stream answers the link record
    uint32_t changes_ = 0;        // as the record said last
    uint32_t link_ = 0;           // the link being played, counted from 0
    std::optional<uint64_t> end_; // the output frame where it ends, by its STREAMINFO
};

}  // namespace zevoflac
