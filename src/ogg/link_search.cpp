// Links found at creation: over a seekable source of known size, where each
// link ends, found by bisection over its pages, and how many samples it holds;
// and, once they are known, the link that holds a sample.
#include "ogg/links.h"
#include "ogg/opening_pages.h"
#include "ogg/page_walk.h"

#include <string.h>

namespace {

// The opening pages of the link that begins at `at`. Each holds only the first
// packet of its stream, so a short read holds them all but for unusual ones,
// for which the whole window is read. A page that is not an opening one ends
// them; its flag says so before its checksum is worked out (a link's second
// page can be long: its comments).
bool GroupAt(FlacOggReader &reader, uint64_t at, FlacOggGroup *group)
{
    const uint32_t reads[] = {4096, UINT32_MAX}; // short, then whole
    for (const uint32_t most : reads) {
        *group = FlacOggGroup();
        uint32_t n = 0;
        const uint8_t *bytes = reader.ReadAt(at, &n, most);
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

// Bisection over page starts in [lo, hi): own pages lie before lo; the first
// page of another link is at `boundary` or before it, and no later than the
// first foreign page seen. It narrows the span to less than half a window,
// which one read then walks page by page.
uint64_t Bisect(FlacOggReader &reader, FlacOggPageWalker &walker, const FlacOggGroup &group, uint64_t lo,
                uint64_t hi)
{
    uint64_t boundary = hi;
    while (hi > lo && hi - lo > reader.capacity() / 2 && !reader.over_budget()) {
        const uint64_t mid = lo + (hi - lo) / 2;
        uint64_t page_at = boundary;
        FlacOggPage page{};
        walker.PagesFrom(mid, boundary, [&](uint64_t at, const FlacOggPage &found) {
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
    walker.PagesFrom(lo, boundary, [&](uint64_t at, const FlacOggPage &page) {
        if (group.Holds(page.serial))
            return false;
        boundary = at;
        return true;
    });
    return boundary;
}

// Where the link whose opening pages are `group` ends: at the first page of
// another serial number past them, or at the source's end.
uint64_t LinkEnd(FlacOggReader &reader, FlacOggPageWalker &walker, const FlacOggGroup &group)
{
    // Most sources are one link: their last page says so at once. Its header
    // is enough where it ends just at the source's end; otherwise the pages of
    // the last stretch are read whole and checked.
    uint32_t ending_serial = 0;
    if (walker.EndingPageSerial(group.end, &ending_serial) && group.Holds(ending_serial))
        return reader.size();
    FlacOggPage last{};
    if (walker.LastPage(group.end, reader.size(), &last, [](const FlacOggPage &) { return true; }) &&
        group.Holds(last.serial))
        return reader.size();
    return Bisect(reader, walker, group, group.end, reader.size());
}

} // namespace

void FlacOggFindLinks(FlacOggChain *chain, HostFile file, uint8_t *scratch, uint32_t scratch_bytes,
                      const FLAC__StreamMetadata_StreamInfo &first)
{
    FlacOggReader reader(file, scratch, scratch_bytes);
    FlacOggPageWalker walker(reader);
    bool complete = false;
    if (reader.size() != 0) {
        chain->link_count = 1;
        for (;;) {
            FlacOggLink &link = chain->links[chain->link_count - 1];
            reader.AllowMore(FLAC_OGG_READS_PER_LINK);
            FlacOggGroup group;
            if (!GroupAt(reader, link.start, &group) || group.flac_serial != link.serial)
                break;
            link.end = LinkEnd(reader, walker, group);
            link.samples = group.info.total_samples;
            // A chained link whose STREAMINFO gives no total: its last granule.
            if (link.samples == 0 && (chain->link_count > 1 || link.end < reader.size()))
                link.samples = walker.LastGranule(group.end, link.end, link.serial);
            if (reader.over_budget())
                break;
            if (link.end >= reader.size()) {
                complete = true;
                break;
            }
            FlacOggGroup next;
            const bool next_is_link = GroupAt(reader, link.end, &next);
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
    const FlacOggLink &link = chain->links[chain->link];
    if (!chain->links_known)
        return link.end != UINT64_MAX ? link.end : 0; // a link met before, played again
    const bool more = chain->link_count > 1 || chain->refused_at != 0;
    return more ? link.end : 0;
}
