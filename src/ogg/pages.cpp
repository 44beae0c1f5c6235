// Ogg pages as the plugin reads them itself: a page header and its checksum,
// and the first packet of an Ogg FLAC stream.
#include "ogg/pages.h"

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
