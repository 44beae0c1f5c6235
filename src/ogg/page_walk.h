/*
 * Reading the pages of a seekable source of known size while its links are
 * found at creation (link_search.cpp): a reader that reads windows of the
 * source into scratch space within a budget of reads, and a walker that finds
 * whole pages in them, forwards from an offset or back from one.
 */
#ifndef ZEVOFLAC_OGG_PAGE_WALK_H
#define ZEVOFLAC_OGG_PAGE_WALK_H

#include <string.h>

#include "ogg/pages.h"
#include "zevoflac.h"

/* Reads of the source into scratch space (the stream's carry, before the
 * decoder reads anything), each counted against a budget that grows as links
 * are found. The source's size is asked once, when the reader is made. */
class FlacOggReader {
public:
    FlacOggReader(HostFile file, uint8_t *scratch, uint32_t capacity)
        : file_(file), scratch_(scratch), capacity_(capacity), size_(_.FilePosition(file, FILEPOS_SIZE))
    {
    }

    uint64_t size() const { return size_; }
    uint32_t capacity() const { return capacity_; }
    bool over_budget() const { return reads_ > budget_; }
    void AllowMore(uint32_t reads) { budget_ += reads; }

    // Up to `most` bytes (at most the scratch space's capacity) of the source
    // from `at`, fewer at its end, in the scratch space; *n says how many.
    const uint8_t *ReadAt(uint64_t at, uint32_t *n, uint32_t most = UINT32_MAX);

private:
    HostFile file_;
    uint8_t *scratch_;
    uint32_t capacity_;
    uint64_t size_;
    uint32_t reads_ = 0;
    uint32_t budget_ = 0;
};

/* Whole pages, their checksums checked, in what the reader reads: each walk
 * stops once the reader is over its budget. */
class FlacOggPageWalker {
public:
    explicit FlacOggPageWalker(FlacOggReader &reader) : reader_(reader) {}

    // Calls visit(offset, page) for the whole pages from the first one at or
    // after `at` on, in order, while they begin before `limit`, until visit
    // answers true (then true), the pages run out, or the budget does.
    template <typename Visit>
    bool PagesFrom(uint64_t at, uint64_t limit, Visit visit);

    // The last whole page that begins in [from, end) and that `pick` takes,
    // searching back from `end` over windows that double; false when none.
    template <typename Pick>
    bool LastPage(uint64_t from, uint64_t end, FlacOggPage *last, Pick pick);

    // The granule of the last page of `serial` that begins in [from, end),
    // which counts the samples of its stream up to the end of that page; 0
    // when none is found.
    uint64_t LastGranule(uint64_t from, uint64_t end, uint32_t serial);

    // The serial number of the page that ends exactly where the source ends,
    // the last page of a whole file, found back from the end by its header
    // alone; false when no page ends there (a file cut short).
    bool EndingPageSerial(uint64_t from, uint32_t *serial);

private:
    FlacOggReader &reader_;
};

template <typename Visit>
bool FlacOggPageWalker::PagesFrom(uint64_t at, uint64_t limit, Visit visit)
{
    bool hunting = true;
    while (at < limit && !reader_.over_budget()) {
        uint32_t n = 0;
        const uint8_t *bytes = reader_.ReadAt(at, &n);
        const bool window_full = n == reader_.capacity();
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

template <typename Pick>
bool FlacOggPageWalker::LastPage(uint64_t from, uint64_t end, FlacOggPage *last, Pick pick)
{
    uint64_t window = reader_.capacity() / 2;
    while (!reader_.over_budget()) {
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

#endif /* ZEVOFLAC_OGG_PAGE_WALK_H */
