// The links of a chained Ogg source: their opening pages, finding them at
// creation, and going from one to the next.
#include "ogg/links.h"

#include <string.h>

namespace {

bool SameFormat(const FLAC__StreamMetadata_StreamInfo &a, const FLAC__StreamMetadata_StreamInfo &b)
{
    return a.sample_rate == b.sample_rate && a.channels == b.channels && a.bits_per_sample == b.bits_per_sample;
}

// Makes sure carry holds `n` bytes from carry_pos on, reading the source as
// the read callback does (a pause is waited out within the stall bound).
// False when the source ends or stalls first, or carry cannot hold them. It
// reads what is missing, or a little more, not all carry can hold: at
// creation a seekable source's carry is read only to be dropped again.
bool Peek(FlacStream *stream, uint32_t n)
{
    constexpr uint32_t kLeastRead = 4096;
    if (stream->carry_fill - stream->carry_pos >= n)
        return true;
    if (n > stream->carry_capacity - FLAC_OGG_MAX_HEADER)
        return false;
    if (stream->carry_pos + n > stream->carry_capacity - FLAC_OGG_MAX_HEADER) {
        memmove(stream->carry, stream->carry + stream->carry_pos, stream->carry_fill - stream->carry_pos);
        stream->carry_fill -= stream->carry_pos;
        stream->carry_pos = 0;
    }
    while (stream->carry_fill - stream->carry_pos < n) {
        const uint32_t missing = n - (stream->carry_fill - stream->carry_pos);
        const uint32_t room = stream->carry_capacity - FLAC_OGG_MAX_HEADER - stream->carry_fill;
        const uint32_t wanted = missing > kLeastRead ? missing : kLeastRead;
        size_t got = wanted < room ? wanted : room;
        if (FlacSourceRead(stream, stream->carry + stream->carry_fill, &got) != FLAC__STREAM_DECODER_READ_STATUS_CONTINUE)
            return false;
        stream->carry_fill += static_cast<uint32_t>(got);
    }
    return true;
}

// The opening pages of a link in a buffer: every serial number among them
// (a multiplexed link has several) and its first FLAC stream.
struct Group {
    static constexpr uint32_t kMaxSerials = sizeof(FlacStream::group_serials) / sizeof(uint32_t);
    uint32_t serials[kMaxSerials];
    uint32_t serial_count = 0;
    bool has_flac = false;
    uint32_t flac_serial = 0;
    FLAC__StreamMetadata_StreamInfo info{};
    uint64_t end = 0; // source offset past the opening pages

    bool Holds(uint32_t serial) const
    {
        for (uint32_t i = 0; i < serial_count; i++)
            if (serials[i] == serial)
                return true;
        return false;
    }
};

// Takes one opening page into the group; false when it is not one.
bool TakeOpeningPage(Group &group, const uint8_t *page_bytes, const FlacOggPage &page)
{
    if ((page.flags & 0x02) == 0)
        return false;
    if (group.serial_count < Group::kMaxSerials)
        group.serials[group.serial_count++] = page.serial;
    // The first packet of an Ogg FLAC stream fills its first page alone.
    const uint8_t *body = page_bytes + page.header_bytes;
    if (!group.has_flac && FlacOggFirstPacket(body, page.body_bytes, &group.info)) {
        group.has_flac = true;
        group.flac_serial = page.serial;
    }
    return true;
}

// ---- finding the links of a seekable source -----------------------------------

// Reads of the source into carry, which serves as scratch space before the
// decoder reads anything, within a budget.
class Prober {
public:
    explicit Prober(FlacStream *stream) : stream_(stream), size_(_.FilePosition(stream->file, FILEPOS_SIZE)) {}

    uint64_t size() const { return size_; }
    bool over_budget() const { return reads_ > budget_; }
    void AllowMore(uint32_t reads) { budget_ += reads; }

    // Up to `most` bytes (at most FLAC_OGG_CARRY_BYTES) of the source from
    // `at`, fewer at its end.
    const uint8_t *ReadAt(uint64_t at, uint32_t *n, uint32_t most = UINT32_MAX)
    {
        *n = 0;
        reads_++;
        if (at >= size_ || !_.FileSeek(stream_->file, at))
            return stream_->carry;
        const uint64_t left = size_ - at;
        const uint32_t room = most < stream_->carry_capacity ? most : stream_->carry_capacity;
        const uint32_t want = left < room ? static_cast<uint32_t>(left) : room;
        while (*n < want) {
            const uint32_t got = _.FileRead(stream_->file, stream_->carry + *n, want - *n);
            if (got == 0 || got > want - *n)
                break;
            *n += got;
        }
        return stream_->carry;
    }

    // Calls visit(offset, page) for the whole pages from the first one at or
    // after `at` on, in order, while they begin before `limit`, until visit
    // answers true (then true), the pages run out, or the budget does.
    template <typename Visit>
    bool PagesFrom(uint64_t at, uint64_t limit, Visit visit)
    {
        bool hunting = true;
        while (at < limit && !over_budget()) {
            uint32_t n = 0;
            const uint8_t *bytes = ReadAt(at, &n);
            const bool window_full = n == stream_->carry_capacity;
            uint32_t i = 0;
            FlacOggPage page{};
            // Where a page may still begin in this window.
            const uint64_t before_limit = limit - at;
            const uint32_t stop = n < 27 ? 0 : before_limit < n - 26 ? static_cast<uint32_t>(before_limit) : n - 26;
            while (i < stop) {
                if (hunting && memcmp(bytes + i, "OggS", 4) != 0) {
                    // A page can begin only at an 'O': on to the next one.
                    const void *o = memchr(bytes + i + 1, 'O', stop - i - 1);
                    i = o ? static_cast<uint32_t>(static_cast<const uint8_t *>(o) - bytes) : stop;
                    continue;
                }
                const int found = FlacOggPageAt(bytes + i, n - i, &page);
                if (found > 0) {
                    if (visit(at + i, page))
                        return true;
                    hunting = false;
                    i += page.header_bytes + page.body_bytes;
                } else if (found == 0 && window_full) {
                    break; // a page running past the window: read again from it
                } else {
                    hunting = true; // no page here: look for the next
                    i++;
                }
            }
            if (!window_full)
                return false; // the source has ended
            if (i == 0)
                i = n - 26;
            at += i;
        }
        return false;
    }

    // The opening pages of the link that begins at `at`. Each holds only the
    // first packet of its stream, so a short read holds them all but for
    // unusual ones, for which the whole window is read. A page that is not an
    // opening one ends them; its flag says so before its checksum is worked
    // out (a link's second page can be long: its comments).
    bool GroupAt(uint64_t at, Group *group)
    {
        const uint32_t reads[] = {4096, UINT32_MAX}; // short, then whole
        for (const uint32_t most : reads) {
            *group = Group();
            uint32_t n = 0;
            const uint8_t *bytes = ReadAt(at, &n, most);
            uint32_t i = 0;
            int found = 0; // of the page that ended the group: 0 when it ran past the read
            FlacOggPage page{};
            for (;;) {
                if (n - i > 5 && (bytes[i + 5] & 0x02) == 0) {
                    found = -1;
                    break;
                }
                found = FlacOggPageAt(bytes + i, n - i, &page);
                if (found <= 0 || !TakeOpeningPage(*group, bytes + i, page))
                    break;
                i += page.header_bytes + page.body_bytes;
            }
            group->end = at + i;
            if (found != 0 || n < most)
                break;
        }
        return group->has_flac;
    }

    // The last whole page that begins in [from, end) and that `pick` takes,
    // searching back from `end` over windows that double; false when none.
    template <typename Pick>
    bool LastPage(uint64_t from, uint64_t end, FlacOggPage *last, Pick pick)
    {
        uint64_t window = stream_->carry_capacity / 2;
        while (!over_budget()) {
            const uint64_t at = end - from > window ? end - window : from;
            bool found = false;
            PagesFrom(at, end, [&](uint64_t, const FlacOggPage &page) {
                if (pick(page)) {
                    *last = page;
                    found = true;
                }
                return false;
            });
            if (found)
                return true;
            if (at == from)
                return false;
            window *= 2;
        }
        return false;
    }

    // The granule of the last page of `serial` that begins in [from, end),
    // which counts the samples of its stream up to the end of that page; 0
    // when none is found.
    uint64_t LastGranule(uint64_t from, uint64_t end, uint32_t serial)
    {
        FlacOggPage last{};
        const bool found = LastPage(from, end, &last, [serial](const FlacOggPage &page) {
            return page.serial == serial && page.granule != UINT64_MAX;
        });
        return found ? last.granule : 0;
    }

    // The serial number of the page that ends exactly where the source ends,
    // the last page of a whole file, found back from the end by its header
    // alone; false when no page ends there (a file cut short). It reads back
    // in steps, each with room for a header beyond it, so that it reads
    // little more than the last page.
    bool EndingPageSerial(uint64_t from, uint32_t *serial)
    {
        constexpr uint64_t kStep = 8192;
        const uint64_t lowest = size_ - from > FLAC_OGG_MAX_PAGE ? size_ - FLAC_OGG_MAX_PAGE : from;
        for (uint64_t hi = size_; hi > lowest;) {
            const uint64_t at = hi - lowest > kStep ? hi - kStep : lowest;
            uint32_t n = 0;
            const uint8_t *bytes = ReadAt(at, &n, static_cast<uint32_t>(hi - at) + FLAC_OGG_MAX_HEADER);
            // Pages that start in [at, hi), found from the last one down.
            for (size_t end = static_cast<size_t>(hi - at); end != 0;) {
                const void *o = memrchr(bytes, 'O', end);
                if (o == nullptr)
                    break;
                const size_t i = static_cast<size_t>(static_cast<const uint8_t *>(o) - bytes);
                end = i;
                if (i + 27 > n || memcmp(bytes + i, "OggS", 4) != 0 || bytes[i + 4] != 0 || i + 27u + bytes[i + 26] > n)
                    continue;
                FlacOggPage page{};
                FlacOggReadHeader(bytes + i, &page);
                if (at + i + page.header_bytes + page.body_bytes == size_) {
                    *serial = page.serial;
                    return true;
                }
            }
            hi = at;
        }
        return false;
    }

    // Where the link whose opening pages are `group` ends: at the first page
    // of another serial number past them, or at the source's end.
    uint64_t LinkEnd(const Group &group)
    {
        // Most sources are one link: their last page says so at once. Its
        // header is enough where it ends just at the source's end; otherwise
        // the pages of the last stretch are read whole and checked.
        uint32_t ending_serial = 0;
        if (EndingPageSerial(group.end, &ending_serial) && group.Holds(ending_serial))
            return size_;
        FlacOggPage last{};
        if (LastPage(group.end, size_, &last, [](const FlacOggPage &) { return true; }) &&
            group.Holds(last.serial))
            return size_;
        // Bisection over page starts: own pages lie before lo; the first page
        // of another link is at `boundary` or before it, and no later than
        // the first foreign page seen. It narrows the span to less than half
        // a window, which one read then walks page by page.
        uint64_t lo = group.end, hi = size_, boundary = size_;
        while (hi > lo && hi - lo > stream_->carry_capacity / 2 && !over_budget()) {
            const uint64_t mid = lo + (hi - lo) / 2;
            uint64_t page_at = boundary;
            FlacOggPage page{};
            PagesFrom(mid, boundary, [&](uint64_t at, const FlacOggPage &found) {
                page_at = at;
                page = found;
                return true;
            });
            if (page_at < boundary && group.Holds(page.serial)) {
                lo = page_at + page.header_bytes + page.body_bytes;
            } else {
                if (page_at < boundary)
                    boundary = page_at;
                hi = mid;
            }
        }
        PagesFrom(lo, boundary, [&](uint64_t at, const FlacOggPage &page) {
            if (group.Holds(page.serial))
                return false;
            boundary = at;
            return true;
        });
        return boundary;
    }

private:
    FlacStream *stream_;
    uint64_t size_;
    uint32_t reads_ = 0;
    uint32_t budget_ = 0;
};

void Tell(FlacStream *stream, StreamHandle handle, uint64_t position, uint64_t source_offset, uint32_t flags)
{
    _.HostStreamLink(handle, stream->link, position, source_offset, flags);
}

} // namespace

bool FlacOggCheckBoundary(FlacStream *stream)
{
    FlacOggPage page{};
    FlacOggReadHeader(stream->scan.head, &page);
    const uint32_t length = page.header_bytes + page.body_bytes;
    if (Peek(stream, length) && FlacOggPageAt(stream->carry + stream->carry_pos, length, &page) > 0)
        return true;
    // Noise that looked like a first page: the link goes on through it.
    stream->boundary = 0;
    FlacOggScanReset(stream, stream->scan.page_start, true);
    stream->scan.not_a_link = stream->scan.page_start;
    return false;
}

bool FlacOggReadGroup(FlacStream *stream, uint64_t at, uint32_t *serial, FLAC__StreamMetadata_StreamInfo *info,
                      uint64_t *group_end)
{
    Group group;
    uint32_t offset = 0;
    FlacOggPage page{};
    for (;;) {
        // The header first, to know the page's length; an opening page is
        // then read whole, and its checksum checked, to look inside it.
        if (!Peek(stream, offset + 27) || !Peek(stream, offset + 27u + stream->carry[stream->carry_pos + offset + 26]))
            break;
        const uint8_t *bytes = stream->carry + stream->carry_pos + offset;
        if (memcmp(bytes, "OggS", 4) != 0 || (bytes[5] & 0x02) == 0)
            break;
        FlacOggReadHeader(bytes, &page);
        const uint32_t length = page.header_bytes + page.body_bytes;
        if (!Peek(stream, offset + length))
            break;
        bytes = stream->carry + stream->carry_pos + offset;
        if (FlacOggPageAt(bytes, length, &page) <= 0 || !TakeOpeningPage(group, bytes, page))
            break;
        offset += length;
    }
    if (!group.has_flac)
        return false;
    memcpy(stream->group_serials, group.serials, sizeof group.serials);
    stream->group_serial_count = group.serial_count;
    *serial = group.flac_serial;
    *info = group.info;
    *group_end = at + offset;
    return true;
}

void FlacOggFindLinks(FlacStream *stream, const FLAC__StreamMetadata_StreamInfo &first)
{
    Prober probe(stream);
    bool complete = false;
    if (probe.size() != 0) {
        stream->link_count = 1;
        for (;;) {
            FlacOggLink &link = stream->links[stream->link_count - 1];
            probe.AllowMore(FLAC_OGG_READS_PER_LINK);
            Group group;
            if (!probe.GroupAt(link.start, &group) || group.flac_serial != link.serial)
                break;
            link.end = probe.LinkEnd(group);
            link.samples = group.info.total_samples;
            // A chained link whose STREAMINFO gives no total: its last granule.
            if (link.samples == 0 && (stream->link_count > 1 || link.end < probe.size()))
                link.samples = probe.LastGranule(group.end, link.end, link.serial);
            if (probe.over_budget())
                break;
            if (link.end >= probe.size()) {
                complete = true;
                break;
            }
            Group next;
            const bool next_is_link = probe.GroupAt(link.end, &next);
            if (next.serial_count == 0)
                break; // no link begins there: damage, which the links met as they come get past
            if (!next_is_link || !SameFormat(next.info, first)) {
                // The stream ends here; what follows can be opened on its own.
                stream->refused_at = link.end;
                complete = true;
                break;
            }
            if (stream->link_count == stream->link_capacity)
                break;
            FlacOggLink &added = stream->links[stream->link_count++];
            added.start = link.end;
            added.end = UINT64_MAX;
            added.first_sample = link.first_sample + link.samples;
            added.samples = 0;
            added.serial = next.flac_serial;
        }
        // A second link with no sample count of its own cannot be placed.
        for (uint32_t i = 0; complete && stream->link_count > 1 && i < stream->link_count; i++)
            complete = stream->links[i].samples != 0;
    }
    if (complete) {
        stream->links_known = 1;
        if (stream->link_count > 1 || stream->refused_at != 0)
            stream->read_limit = stream->links[0].end;
    } else {
        stream->link_count = 1;
        stream->links[0].end = UINT64_MAX;
        stream->refused_at = 0;
    }
    _.FileSeek(stream->file, 0);
    stream->carry_pos = stream->carry_fill = 0;
}

uint32_t FlacOggLinkOf(const FlacStream *stream, uint64_t sample)
{
    for (uint32_t i = 0; i < stream->link_count; i++) {
        const FlacOggLink &link = stream->links[i];
        // A link whose count is not known (one played as it comes, the only
        // link of a source that gives no total) holds all that follows.
        if (sample >= link.first_sample &&
            (link.end == UINT64_MAX || link.samples == 0 || sample - link.first_sample < link.samples))
            return i;
    }
    return stream->link_count;
}

bool FlacOggEnterLink(FlacStream *stream, uint32_t index)
{
    const FlacOggLink &link = stream->links[index];
    if (!_.FileSeek(stream->file, link.start))
        return false;
    stream->carry_pos = stream->carry_fill = 0;
    stream->boundary = 0;
    stream->start = link.start;
    // Reads stop at the link's end when anything follows it.
    stream->read_limit = stream->link_count > 1 || stream->refused_at != 0 ? link.end : 0;
    stream->link = index;
    stream->next_sample = 0;
    bool metadata_read = false;
    const FLAC__StreamDecoderInitStatus init = FlacStartDecoder(stream, &metadata_read);
    return init == FLAC__STREAM_DECODER_INIT_STATUS_OK && metadata_read;
}

bool FlacOggNextLink(FlacStream *stream, StreamHandle handle, uint32_t written)
{
    if (!stream->is_ogg || stream->refused_link)
        return false;
    const uint64_t position = _.HostCountToPosition(handle, _.HostStreamCount(handle, 0), 0) + written;

    if (stream->links_known) {
        // However the link ended (its end, a decoder that could not go on),
        // the next one is where the table says.
        if (stream->link + 1 < stream->link_count) {
            if (!FlacOggEnterLink(stream, stream->link + 1))
                return false;
            stream->halted = 0;
            stream->resume_pending = 0;
            Tell(stream, handle, position, stream->start, 0);
            return true;
        }
        if (stream->refused_at != 0) {
            stream->refused_link = 1;
            Tell(stream, handle, position, stream->refused_at, ZEVO_LINK_REFUSED);
        }
        return false;
    }

    if (!stream->boundary || stream->halted ||
        FLAC__stream_decoder_get_state(stream->decoder) != FLAC__STREAM_DECODER_END_OF_STREAM)
        return false;
    // The next link's first page waits at the start of carry.
    const uint64_t at = stream->scan.page_start;
    uint32_t serial = 0;
    uint64_t group_end = 0;
    FLAC__StreamMetadata_StreamInfo next{};
    if (!FlacOggReadGroup(stream, at, &serial, &next, &group_end) || !SameFormat(next, stream->info)) {
        stream->refused_link = 1;
        stream->refused_at = at;
        Tell(stream, handle, position, at, ZEVO_LINK_REFUSED);
        return false;
    }
    FlacOggLink &current = stream->links[stream->link];
    current.end = at;
    const uint64_t first_sample = position / stream->frame_bytes;
    current.samples = first_sample - current.first_sample;
    // A live stream may go on for ever: the table keeps its first links, and
    // the last entry follows the link being played.
    if (stream->link + 1 < stream->link_capacity) {
        stream->link++;
        stream->link_count = stream->link + 1;
    }
    FlacOggLink &link = stream->links[stream->link];
    link.start = at;
    link.end = UINT64_MAX;
    link.first_sample = first_sample;
    link.samples = 0;
    link.serial = serial;

    stream->start = at;
    stream->boundary = 0;
    stream->group_end = group_end;
    stream->next_sample = 0;
    FlacOggScanReset(stream, at, true);
    bool metadata_read = false;
    if (FlacStartDecoder(stream, &metadata_read) != FLAC__STREAM_DECODER_INIT_STATUS_OK || !metadata_read)
        return false;
    Tell(stream, handle, position, at, 0);
    return true;
}
