// Links found at creation: over a seekable source of known size, where each
// link ends, found by bisection over its pages, and how many samples it holds;
// and, once they are known, the link that holds a sample.
#include "ogg/links.h"
#include "ogg/opening_pages.h"

#include <string.h>

namespace {

// Reads of the source into scratch space (the stream's carry, before the
// decoder reads anything), within a budget.
class Prober {
public:
    Prober(HostFile file, uint8_t *scratch, uint32_t capacity)
        : file_(file), scratch_(scratch), capacity_(capacity), size_(_.FilePosition(file, FILEPOS_SIZE))
    {
    }

    uint64_t size() const { return size_; }
    bool over_budget() const { return reads_ > budget_; }
    void AllowMore(uint32_t reads) { budget_ += reads; }

    // Up to `most` bytes (at most FLAC_OGG_CARRY_BYTES) of the source from
    // `at`, fewer at its end.
    const uint8_t *ReadAt(uint64_t at, uint32_t *n, uint32_t most = UINT32_MAX)
    {
        *n = 0;
        reads_++;
        if (at >= size_ || !_.FileSeek(file_, at))
            return scratch_;
        const uint64_t left = size_ - at;
        const uint32_t room = most < capacity_ ? most : capacity_;
        const uint32_t want = left < room ? static_cast<uint32_t>(left) : room;
        while (*n < want) {
            const uint32_t got = _.FileRead(file_, scratch_ + *n, want - *n);
            if (got == 0 || got > want - *n)
                break;
            *n += got;
        }
        return scratch_;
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
            const bool window_full = n == capacity_;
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
    bool GroupAt(uint64_t at, FlacOggGroup *group)
    {
        const uint32_t reads[] = {4096, UINT32_MAX}; // short, then whole
        for (const uint32_t most : reads) {
            *group = FlacOggGroup();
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
                if (found <= 0 || !FlacOggTakeOpeningPage(*group, bytes + i, page))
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
        uint64_t window = capacity_ / 2;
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
    uint64_t LinkEnd(const FlacOggGroup &group)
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
        while (hi > lo && hi - lo > capacity_ / 2 && !over_budget()) {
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
    HostFile file_;
    uint8_t *scratch_;
    uint32_t capacity_;
    uint64_t size_;
    uint32_t reads_ = 0;
    uint32_t budget_ = 0;
};

} // namespace

void FlacOggFindLinks(FlacOggChain *chain, HostFile file, uint8_t *scratch, uint32_t scratch_bytes,
                      const FLAC__StreamMetadata_StreamInfo &first)
{
    Prober probe(file, scratch, scratch_bytes);
    bool complete = false;
    if (probe.size() != 0) {
        chain->link_count = 1;
        for (;;) {
            FlacOggLink &link = chain->links[chain->link_count - 1];
            probe.AllowMore(FLAC_OGG_READS_PER_LINK);
            FlacOggGroup group;
            if (!probe.GroupAt(link.start, &group) || group.flac_serial != link.serial)
                break;
            link.end = probe.LinkEnd(group);
            link.samples = group.info.total_samples;
            // A chained link whose STREAMINFO gives no total: its last granule.
            if (link.samples == 0 && (chain->link_count > 1 || link.end < probe.size()))
                link.samples = probe.LastGranule(group.end, link.end, link.serial);
            if (probe.over_budget())
                break;
            if (link.end >= probe.size()) {
                complete = true;
                break;
            }
            FlacOggGroup next;
            const bool next_is_link = probe.GroupAt(link.end, &next);
            if (next.serial_count == 0)
                break; // no link begins there: damage, which the links met as they come get past
            if (!next_is_link || !FlacOggCanFollow(first, next.info)) {
                // The stream ends here; what follows can be opened on its own.
                chain->refused_at = link.end;
                complete = true;
                break;
            }
            if (chain->link_count == chain->link_capacity)
                break;
            FlacOggLink &added = chain->links[chain->link_count++];
            added.start = link.end;
            added.end = UINT64_MAX;
            added.first_sample = link.first_sample + link.samples;
            added.samples = 0;
            added.serial = next.flac_serial;
        }
        // A second link with no sample count of its own cannot be placed.
        for (uint32_t i = 0; complete && chain->link_count > 1 && i < chain->link_count; i++)
            complete = chain->links[i].samples != 0;
    }
    if (complete) {
        chain->links_known = 1;
    } else {
        chain->link_count = 1;
        chain->links[0].end = UINT64_MAX;
        chain->refused_at = 0;
    }
    _.FileSeek(file, 0);
}

uint32_t FlacOggLinkOf(const FlacOggChain *chain, uint64_t sample)
{
    for (uint32_t i = 0; i < chain->link_count; i++) {
        const FlacOggLink &link = chain->links[i];
        // A link whose count is not known (one played as it comes, the only
        // link of a source that gives no total) holds all that follows.
        if (sample >= link.first_sample &&
            (link.end == UINT64_MAX || link.samples == 0 || sample - link.first_sample < link.samples))
            return i;
    }
    return chain->link_count;
}

uint64_t FlacOggReadLimit(const FlacOggChain *chain)
{
    const bool more = chain->link_count > 1 || chain->refused_at != 0;
    return chain->links_known && more ? chain->links[chain->link].end : 0;
}
