/*
 * Compares the plugin's link record after each read with the one seen before, and reports a newly
 * entered link to LinkDigests with its first output frame and STREAMINFO. room_frames() bounds the
 * next read by the end that begin() worked out.
 */
#include "commands/link_watch.hpp"

#include <utility>

namespace zevoflac {

LinkWatch::LinkWatch(const Stream &stream, uint32_t first_number, std::optional<StreamInfo> first_info,
                     StreamInfoAt streaminfo_at, LinkDigests &digests)
    : stream_(stream), first_number_(first_number), streaminfo_at_(std::move(streaminfo_at)), digests_(digests) {
    ZevoLinkInfo record{};
    chained_ = zevo_stream_link(stream_.handle(), &record) != 0;
    // Without a record the whole stream counts as one link from frame 0.
    if (!chained_) {
        begin(0, 0, first_info);
        return;
    }
    changes_ = record.changes;
    begin(record.link, record.position,
          record.source_offset == 0 ? first_info : streaminfo_at_(record.source_offset));
}

void LinkWatch::begin(uint32_t link, uint64_t position, std::optional<StreamInfo> info) {
    const uint64_t frame = position / stream_.bytes_per_frame();
    link_ = link;
    end_.reset();
    // A total of 0 sets no end. This has to come before info is moved away below.
    if (info && info->total_samples != 0) end_ = frame + info->total_samples;
    digests_.begin(first_number_ + link, frame, std::move(info));
}

uint64_t LinkWatch::room_frames(uint64_t frame) const {
    // Past the announced end the bound is lifted, as a bound of 0 would leave the next read
    // nothing to take.
    if (!end_ || *end_ <= frame) return UINT64_MAX;
    return *end_ - frame;
}

void LinkWatch::after_read() {
    ZevoLinkInfo record{};
    if (!chained_ || !zevo_stream_link(stream_.handle(), &record) || record.changes == changes_) return;
    // Going from link 1 to link 4 in one read makes 3 changes: links 2 and 3 are begun without a
    // place, then 4 with its own.
    const uint32_t changes = record.changes - changes_;
    changes_ = record.changes;
    // Links passed over within one read, whose places in it are not known.
    if (record.link > link_)
        for (uint32_t skipped = link_ + 1; skipped < record.link && changes > 1; ++skipped)
            digests_.begin(first_number_ + skipped, std::nullopt, std::nullopt);
    begin(record.link, record.position, streaminfo_at_(record.source_offset));
}

}  // namespace zevoflac
