/*
 * Ogg pages as the plugin reads them itself, beside libFLAC's own Ogg layer:
 * a page header, its checksum, and the first packet of an Ogg FLAC stream.
 * Nothing here keeps state; every function looks at the bytes it is given.
 */
#ifndef ZEVOFLAC_OGG_PAGES_H
#define ZEVOFLAC_OGG_PAGES_H

#include <stddef.h>
#include <stdint.h>

#include <FLAC/format.h>

/* An Ogg page: a header of 27 bytes and up to 255 lacing values, and a body of
 * up to 255 x 255 bytes. */
constexpr uint32_t FLAC_OGG_MAX_HEADER = 27 + 255;
constexpr uint32_t FLAC_OGG_MAX_PAGE = FLAC_OGG_MAX_HEADER + 255 * 255;

/* What a page header says. */
struct FlacOggPage {
    uint64_t granule;
    uint32_t serial;
    uint32_t header_bytes;
    uint32_t body_bytes;
    uint8_t flags; /* 0x01 continued packet, 0x02 first page (BOS), 0x04 last page (EOS) */
};

/* The fields of a page header that is there whole: its 27 bytes and its
 * lacing values. The checksum is not looked at. */
void FlacOggReadHeader(const uint8_t *head, FlacOggPage *page);

/* 1 when bytes[0, n) begins with a whole page whose checksum holds, 0 when it
 * may be one but more bytes are needed, -1 when it is none. */
int FlacOggPageAt(const uint8_t *bytes, size_t n, FlacOggPage *page);

/* The STREAMINFO of an Ogg FLAC first packet (0x7F "FLAC", the mapping's
 * version 1, "fLaC", STREAMINFO); false when the packet is no such packet. */
bool FlacOggFirstPacket(const uint8_t *packet, size_t n, FLAC__StreamMetadata_StreamInfo *info);

#endif /* ZEVOFLAC_OGG_PAGES_H */
