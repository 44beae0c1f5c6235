// Links met as they come: the scanner that follows the pages handed to libFLAC
// to find where the next link begins, the check of the page it stops at, and
// the entry of the link met in the table.
#include "ogg/links.h"

#include <string.h>

namespace {

// Where the next link begins: a first page (BOS) past the link's own opening
// pages, which are the only first pages a link has. A BOS page of Ogg FLAC
// starts a packet and is at granule 0; demanding that too keeps noise in a
// damaged stream from passing for one, and the page is checked whole before
// it is taken (FlacOggCheckBoundary). It may reopen one of the link's own
// serial numbers: a live stream reconnected from its start, or a server that
// restarts its encoder under the same number, begins anew with its opening
// pages. (Finding the links at creation goes by serial numbers, and takes a
// file whose links share one for a single link.)
bool BeginsNextLink(const FlacOggChain *chain, const FlacPageScan &scan)
{
    FlacOggPage page{};
    FlacOggReadHeader(scan.head, &page);
    return (page.flags & 0x02) != 0 && (page.flags & 0x01) == 0 && page.granule == 0 &&
           scan.page_start >= chain->group_end && scan.page_start != scan.not_a_link;
}

} // namespace

void FlacOggScanReset(FlacOggChain *chain, uint64_t offset, bool at_page)
{
    FlacPageScan &scan = chain->scan;
    scan.not_a_link = 0;
    scan.offset = offset;
    scan.page_start = offset;
    scan.body_left = 0;
    scan.have = 0;
    scan.matched = 0;
    scan.state = at_page ? FLAC_SCAN_HEADER : FLAC_SCAN_HUNT;
    scan.resume_next = 0;
    scan.resume_count = 0;
}

bool FlacOggResumePoint(const FlacOggChain *chain, uint64_t next_sample, uint64_t *at)
{
    const FlacPageScan &scan = chain->scan;
    for (uint32_t i = 0; i < scan.resume_count; i++) {
        const uint32_t slot = (scan.resume_next + FLAC_SCAN_RESUME_POINTS - 1 - i) % FLAC_SCAN_RESUME_POINTS;
        if (scan.resume_granule[slot] <= next_sample) {
            *at = scan.resume_start[slot];
            return true;
        }
    }
    return false;
}

uint32_t FlacOggScan(FlacOggChain *chain, const uint8_t *bytes, uint32_t n, uint32_t *rest_from)
{
    FlacPageScan &scan = chain->scan;
    const uint64_t first = scan.offset;
    uint32_t i = 0;
    while (i < n) {
        if (scan.state == FLAC_SCAN_BODY) {
            const uint32_t take = scan.body_left < n - i ? scan.body_left : n - i;
            i += take;
            scan.offset += take;
            scan.body_left -= take;
            if (scan.body_left == 0) {
                scan.state = FLAC_SCAN_HEADER;
                scan.have = 0;
            }
            continue;
        }
        if (scan.state == FLAC_SCAN_HUNT) {
            const uint8_t byte = bytes[i++];
            scan.offset++;
            scan.matched = byte == static_cast<uint8_t>("OggS"[scan.matched]) ? scan.matched + 1 : byte == 'O' ? 1 : 0;
            if (scan.matched == 4) {
                memcpy(scan.head, "OggS", 4);
                scan.have = 4;
                scan.page_start = scan.offset - 4;
                scan.matched = 0;
                scan.state = FLAC_SCAN_HEADER;
            }
            continue;
        }
        // A header: its 27 fixed bytes, then its lacing values.
        if (scan.have == 0)
            scan.page_start = scan.offset;
        const uint32_t want = scan.have < 27 ? 27 : 27u + scan.head[26];
        const uint32_t take = want - scan.have < n - i ? want - scan.have : n - i;
        memcpy(scan.head + scan.have, bytes + i, take);
        const uint32_t before = scan.have;
        scan.have += take;
        i += take;
        scan.offset += take;
        const uint32_t check = scan.have < 5 ? scan.have : 5;
        if (before < 5 && memcmp(scan.head, "OggS\0", check) != 0) {
            // Out of step (damage): look for the next page.
            scan.state = FLAC_SCAN_HUNT;
            scan.matched = 0;
            continue;
        }
        if (scan.have < 27 || scan.have < 27u + scan.head[26])
            continue;
        if (BeginsNextLink(chain, scan)) {
            chain->boundary = 1;
            *rest_from = i;
            return scan.page_start >= first ? static_cast<uint32_t>(scan.page_start - first) : 0;
        }
        FlacOggPage page{};
        FlacOggReadHeader(scan.head, &page);
        // An audio page of the link's FLAC stream (its headers are at granule
        // 0, a page completing no packet at all ones).
        if (page.granule != 0 && page.granule != UINT64_MAX && (page.flags & 0x02) == 0 &&
            page.serial == chain->links[chain->link].serial) {
            scan.resume_start[scan.resume_next] = scan.page_start;
            scan.resume_granule[scan.resume_next] = page.granule;
            scan.resume_next = (scan.resume_next + 1) % FLAC_SCAN_RESUME_POINTS;
            if (scan.resume_count < FLAC_SCAN_RESUME_POINTS)
                scan.resume_count++;
        }
        scan.body_left = page.body_bytes;
        scan.have = 0;
        scan.state = page.body_bytes ? FLAC_SCAN_BODY : FLAC_SCAN_HEADER;
    }
    return n;
}

bool FlacOggCheckBoundary(FlacOggChain *chain, FlacOggInput input)
{
    FlacOggPage page{};
    FlacOggReadHeader(chain->scan.head, &page);
    const uint32_t length = page.header_bytes + page.body_bytes;
    const uint8_t *held = input.peek(input.context, length);
    if (held != nullptr && FlacOggPageAt(held, length, &page) > 0)
        return true;
    // Noise that looked like a first page: the link goes on through it.
    chain->boundary = 0;
    FlacOggScanReset(chain, chain->scan.page_start, true);
    chain->scan.not_a_link = chain->scan.page_start;
    return false;
}

void FlacOggMeetLink(FlacOggChain *chain, uint64_t at, uint32_t serial, uint64_t first_sample, uint64_t group_end)
{
    FlacOggLink &current = chain->links[chain->link];
    current.end = at;
    current.samples = first_sample - current.first_sample;
    // A live stream may go on for ever: the table keeps its first links, and
    // the last entry follows the link being played.
    if (chain->link + 1 < chain->link_capacity) {
        chain->link++;
        chain->link_count = chain->link + 1;
    }
    FlacOggLink &link = chain->links[chain->link];
    link.start = at;
    link.end = UINT64_MAX;
    link.first_sample = first_sample;
    link.samples = 0;
    link.serial = serial;

    chain->boundary = 0;
    chain->group_end = group_end;
    FlacOggScanReset(chain, at, true);
}
