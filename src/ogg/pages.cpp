// Ogg pages as the plugin reads them itself: a page header and its checksum,
// the first packet of an Ogg FLAC stream, and the scanner that follows the
// pages handed to libFLAC to find where the next link begins.
#include "ogg/links.h"

#include <ogg/ogg.h>
#include <string.h>

namespace {

uint32_t Le32(const uint8_t *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t Le64(const uint8_t *p)
{
    return uint64_t{Le32(p)} | uint64_t{Le32(p + 4)} << 32;
}

uint32_t Be(const uint8_t *p, unsigned bytes)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < bytes; i++)
        v = v << 8 | p[i];
    return v;
}

// Where the next link begins: a first page (BOS) of a logical stream the
// current link did not open, past the link's own opening pages. A BOS page of
// Ogg FLAC starts a packet and is at granule 0; demanding that too keeps noise
// in a damaged stream from passing for one. A BOS page of one of the link's
// own serial numbers is damage within the link, as finding the links at
// creation (which goes by serial numbers) also takes it.
bool BeginsNextLink(const FlacStream *stream, const FlacPageScan &scan)
{
    FlacOggPage page{};
    FlacOggReadHeader(scan.head, &page);
    if ((page.flags & 0x02) == 0 || (page.flags & 0x01) != 0 || page.granule != 0 ||
        scan.page_start < stream->group_end || scan.page_start == scan.not_a_link)
        return false;
    for (uint32_t i = 0; i < stream->group_serial_count; i++)
        if (stream->group_serials[i] == page.serial)
            return false;
    return page.serial != stream->links[stream->link].serial;
}

} // namespace

void FlacOggReadHeader(const uint8_t *head, FlacOggPage *page)
{
    page->flags = head[5];
    page->granule = Le64(head + 6);
    page->serial = Le32(head + 14);
    page->header_bytes = 27u + head[26];
    uint32_t body = 0;
    for (uint32_t i = 0; i < head[26]; i++)
        body += head[27 + i];
    page->body_bytes = body;
}

int FlacOggPageAt(const uint8_t *bytes, size_t n, FlacOggPage *page)
{
    if (n < 27)
        return memcmp(bytes, "OggS", n < 4 ? n : 4) == 0 ? 0 : -1;
    if (memcmp(bytes, "OggS", 4) != 0 || bytes[4] != 0)
        return -1;
    if (n < 27u + bytes[26])
        return 0;
    FlacOggReadHeader(bytes, page);
    if (n < size_t{page->header_bytes} + page->body_bytes)
        return 0;
    // libogg computes the checksum over the header with its checksum field
    // zeroed, writing it into the header it is given: a copy.
    uint8_t header[FLAC_OGG_MAX_HEADER];
    memcpy(header, bytes, page->header_bytes);
    ogg_page og{};
    og.header = header;
    og.header_len = static_cast<long>(page->header_bytes);
    og.body = const_cast<uint8_t *>(bytes + page->header_bytes);
    og.body_len = static_cast<long>(page->body_bytes);
    ogg_page_checksum_set(&og);
    return memcmp(header + 22, bytes + 22, 4) == 0 ? 1 : -1;
}

bool FlacOggFirstPacket(const uint8_t *packet, size_t n, FLAC__StreamMetadata_StreamInfo *info)
{
    // 0x7F "FLAC", major and minor version, header packet count (2 bytes),
    // "fLaC", then the STREAMINFO block: 4 bytes of header and 34 of data.
    if (n < 51 || memcmp(packet, "\x7F" "FLAC", 5) != 0 || packet[5] != 1 || memcmp(packet + 9, "fLaC", 4) != 0 ||
        (packet[13] & 0x7F) != 0)
        return false;
    const uint8_t *p = packet + 17;
    FLAC__StreamMetadata_StreamInfo s{};
    s.min_blocksize = Be(p, 2);
    s.max_blocksize = Be(p + 2, 2);
    s.min_framesize = Be(p + 4, 3);
    s.max_framesize = Be(p + 7, 3);
    s.sample_rate = Be(p + 10, 3) >> 4;
    s.channels = ((p[12] >> 1) & 7u) + 1;
    s.bits_per_sample = (((p[12] & 1u) << 4) | (p[13] >> 4)) + 1;
    s.total_samples = uint64_t{p[13] & 0x0Fu} << 32 | Be(p + 14, 4);
    memcpy(s.md5sum, p + 18, 16);
    *info = s;
    return true;
}

void FlacOggScanReset(FlacStream *stream, uint64_t offset, bool at_page)
{
    FlacPageScan &scan = stream->scan;
    scan.not_a_link = 0;
    scan.offset = offset;
    scan.page_start = offset;
    scan.body_left = 0;
    scan.have = 0;
    scan.matched = 0;
    scan.state = at_page ? FLAC_SCAN_HEADER : FLAC_SCAN_HUNT;
}

uint32_t FlacOggScan(FlacStream *stream, const uint8_t *bytes, uint32_t n, uint32_t *rest_from)
{
    FlacPageScan &scan = stream->scan;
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
        if (BeginsNextLink(stream, scan)) {
            stream->boundary = 1;
            *rest_from = i;
            return scan.page_start >= first ? static_cast<uint32_t>(scan.page_start - first) : 0;
        }
        FlacOggPage page{};
        FlacOggReadHeader(scan.head, &page);
        scan.body_left = page.body_bytes;
        scan.have = 0;
        scan.state = page.body_bytes ? FLAC_SCAN_BODY : FLAC_SCAN_HEADER;
    }
    return n;
}
