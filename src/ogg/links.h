/*
 * Chained and multiplexed Ogg FLAC.
 *
 * An Ogg source may hold several FLAC streams one after another ("links":
 * files joined end to end, internet radio starting a new stream at every track
 * change), and a link may carry other logical streams beside its FLAC one.
 * libFLAC's Ogg decoder reads one FLAC logical stream, chosen by its serial
 * number. The plugin shows it one link at a time, as if the link were the
 * whole source (its offsets count from the link's first page and its reads
 * end where the link ends), and sets the decoder up anew for each link.
 *
 * Where the links lie is found at creation for a seekable source of known
 * size, by bisecting over pages the way one finds the end of a logical stream
 * without reading the file (FlacOggFindLinks). Otherwise (live streams,
 * sources that cannot move, more links or reading than the bounds below) the
 * page scanner follows what the read callback hands to libFLAC and stops the
 * link where the first page of the next one begins (FlacOggScan).
 */
#ifndef ZEVOFLAC_OGG_LINKS_H
#define ZEVOFLAC_OGG_LINKS_H

#include "decode/flac_stream.h"

/* An Ogg page: a header of 27 bytes and up to 255 lacing values, and a body of
 * up to 255 x 255 bytes. */
constexpr uint32_t FLAC_OGG_MAX_HEADER = 27 + 255;
constexpr uint32_t FLAC_OGG_MAX_PAGE = FLAC_OGG_MAX_HEADER + 255 * 255;

/* carry of an Ogg stream: room for a window of two whole pages, which holds a
 * whole page starting anywhere in its first half, and for the opening pages
 * of a link. */
constexpr uint32_t FLAC_OGG_CARRY_BYTES = 2 * FLAC_OGG_MAX_PAGE;

/* Links the table holds; a source with more is played as a live one. */
constexpr uint32_t FLAC_OGG_MAX_LINKS = 256;

/* Reads of FLAC_OGG_CARRY_BYTES that finding the links may make per link,
 * beyond which the source is played as a live one. Bisection needs about
 * log2(link bytes / 64 KiB) reads per link, and a few more. */
constexpr uint32_t FLAC_OGG_READS_PER_LINK = 48;

/* Page scanner states. */
constexpr uint32_t FLAC_SCAN_HEADER = 0; /* at a page start, or inside its header */
constexpr uint32_t FLAC_SCAN_BODY = 1;   /* passing a page body */
constexpr uint32_t FLAC_SCAN_HUNT = 2;   /* out of step: looking for "OggS" */

/* What a page header says (pages.cpp). */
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

/* Starts the scanner at source offset `offset`: at a page start, or, after a
 * move to an arbitrary offset, looking for one. */
void FlacOggScanReset(FlacStream *stream, uint64_t offset, bool at_page);

/* Follows `n` bytes about to be handed to libFLAC. Returns how many of them
 * belong to the current link: all, unless the first page of the next link
 * begins among them or its header ends among them. Then stream->boundary is
 * set, and the page's header is in scan.head, followed in bytes by the rest
 * from *rest_from on. */
uint32_t FlacOggScan(FlacStream *stream, const uint8_t *bytes, uint32_t n, uint32_t *rest_from);

/* ---- Links (links.cpp) ------------------------------------------------- */

/* Whether the page the scanner took for the next link's first, which waits at
 * the start of carry, is a whole page whose checksum holds (reading the rest
 * of it from the source as needed). When it is not, the boundary is dropped
 * and the scanner is set to read that page again as one of the link's own. */
bool FlacOggCheckBoundary(FlacStream *stream);

/* The opening pages of a link, read at the start of carry (taking more from
 * the source as needed, and keeping it all in carry for libFLAC): the serial
 * number and STREAMINFO of its first FLAC logical stream, and where the
 * opening BOS pages end; the serial numbers they open go to group_serials.
 * False when they hold no FLAC stream or cannot be read whole. `at` is the
 * source offset of carry's first byte. */
bool FlacOggReadGroup(FlacStream *stream, uint64_t at, uint32_t *serial, FLAC__StreamMetadata_StreamInfo *info,
                      uint64_t *group_end);

/* At creation, over a seekable source of known size whose first link is in
 * links[0]: finds every link the stream can carry (the same sample rate,
 * channel count and depth), each with its sample count, and sets links_known;
 * or, past the bounds, leaves the source to be played as a live one. Leaves
 * the source at its start and carry empty. */
void FlacOggFindLinks(FlacStream *stream, const FLAC__StreamMetadata_StreamInfo &first);

/* The link that holds the stream's sample frame `sample`; link_count when none
 * known does. */
uint32_t FlacOggLinkOf(const FlacStream *stream, uint64_t sample);

/* Sets the decoder up for known link `index` from its first page, its
 * metadata read (the tags become its own). False when the source cannot move
 * there or the link cannot be read. */
bool FlacOggEnterLink(FlacStream *stream, uint32_t index);

/* Called when the decoder has reached the end of the current link and every
 * byte of it has been delivered, `written` bytes into the current stream
 * procedure call: goes on into the next link when there is one the stream can
 * carry, and tells the host. False when the stream ends here; when it ends at a
 * link it cannot carry, refused_link is set and the host told where it begins. */
bool FlacOggNextLink(FlacStream *stream, StreamHandle handle, uint32_t written);

/* ---- Decoder set-up (decoder_init.cpp) --------------------------------- */

/* Sets the record's decoder up, anew when it was already, for the record's
 * container and, for Ogg, the serial number of the current link's FLAC
 * stream, and reads the metadata. The tag list and vendor are the new
 * metadata's, and so is ready_bytes. Returns libFLAC's init status; FLAC__STREAM_DECODER_INIT_STATUS_OK
 * with a false *metadata_read when the metadata could not be read. */
FLAC__StreamDecoderInitStatus FlacStartDecoder(FlacStream *stream, bool *metadata_read);

#endif /* ZEVOFLAC_OGG_LINKS_H */
