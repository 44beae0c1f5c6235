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
 *
 * Everything here works on the chain record (ogg/chain.h) and on the bytes it
 * is given or reads itself; setting the decoder up for a link and telling the
 * host are the decoder's (decode/link_change.cpp).
 */
#ifndef ZEVOFLAC_OGG_LINKS_H
#define ZEVOFLAC_OGG_LINKS_H

#include "ogg/chain.h"
#include "ogg/pages.h"
#include "zevoflac.h"

/* What an Ogg stream must be able to hold ahead of libFLAC (its carry), which
 * is also the scratch space of finding the links: room for a window of two
 * whole pages, which holds a whole page starting anywhere in its first half,
 * and for the opening pages of a link. */
constexpr uint32_t FLAC_OGG_CARRY_BYTES = 2 * FLAC_OGG_MAX_PAGE;

/* Reads of FLAC_OGG_CARRY_BYTES that finding the links may make per link,
 * beyond which the source is played as a live one. Bisection needs about
 * log2(link bytes / 64 KiB) reads per link, and a few more. */
constexpr uint32_t FLAC_OGG_READS_PER_LINK = 48;

/* The bytes ahead of libFLAC's read position, which the Ogg code looks at
 * while leaving them for libFLAC; the input bridge gives them (FlacHeldInput).
 * peek makes sure at least `n` are held, reading the source as libFLAC's
 * reads do (a pause is waited out within the stall bound), and gives the
 * first of them, valid until the next peek; null when the source ends or
 * stalls first, or `n` bytes cannot be held. */
struct FlacOggInput {
    const uint8_t *(*peek)(void *context, uint32_t n);
    void *context;
};

/* ---- Opening pages (opening_pages.cpp) ----------------------------------- */

/* The opening pages of a link, peeked at `input` (which keeps them all for
 * libFLAC): the serial number and STREAMINFO of its first FLAC logical
 * stream, and where the opening BOS pages end; the serial numbers they open go
 * to group_serials. False when they hold no FLAC stream or cannot be read
 * whole. `at` is the source offset of the first byte held. */
bool FlacOggReadGroup(FlacOggChain *chain, FlacOggInput input, uint64_t at, uint32_t *serial,
                      FLAC__StreamMetadata_StreamInfo *info, uint64_t *group_end);

/* Whether a link whose STREAMINFO is `next` can be played in a stream begun
 * with `first`: the same sample rate, channel count and depth. */
bool FlacOggCanFollow(const FLAC__StreamMetadata_StreamInfo &first, const FLAC__StreamMetadata_StreamInfo &next);

/* ---- Links found at creation (link_search.cpp) --------------------------- */

/* At creation, over a seekable source `file` of known size whose first link
 * is in links[0]: finds every link the stream can carry (FlacOggCanFollow with
 * `first`), each with its sample count, and sets links_known; or, past the
 * bounds, leaves the source to be played as a live one. Reads the source into
 * scratch[0, scratch_bytes), FLAC_OGG_CARRY_BYTES of it, and leaves the source
 * at its start. */
void FlacOggFindLinks(FlacOggChain *chain, HostFile file, uint8_t *scratch, uint32_t scratch_bytes,
                      const FLAC__StreamMetadata_StreamInfo &first);

/* The link that holds the stream's sample frame `sample`; link_count when none
 * known does. */
uint32_t FlacOggLinkOf(const FlacOggChain *chain, uint64_t sample);

/* Where libFLAC's reads of the link being played stop: its end, when the
 * links are known and anything follows it, or when it is a link met before
 * (played again after a move back); else 0, for none. */
uint64_t FlacOggReadLimit(const FlacOggChain *chain);

/* ---- Links met as they come (link_scan.cpp) ------------------------------ */

/* Starts the scanner at source offset `offset`: at a page start, or, after a
 * move to an arbitrary offset, looking for one. */
void FlacOggScanReset(FlacOggChain *chain, uint64_t offset, bool at_page);

/* Follows `n` bytes about to be handed to libFLAC. Returns how many of them
 * belong to the current link: all, unless the first page of the next link
 * begins among them or its header ends among them. Then boundary is set, and
 * the page's header is in scan.head, followed in bytes by the rest from
 * *rest_from on. */
uint32_t FlacOggScan(FlacOggChain *chain, const uint8_t *bytes, uint32_t n, uint32_t *rest_from);

/* Whether the page the scanner took for the next link's first, which waits at
 * the start of `input`, is a whole page whose checksum holds (peeking at the
 * rest of it as needed). When it is not, the boundary is dropped and the
 * scanner is set to read that page again as one of the link's own. */
bool FlacOggCheckBoundary(FlacOggChain *chain, FlacOggInput input);

/* A page from which decoding can go on without losing a sample before
 * `next_sample` (libFLAC's number, within the link being played): the newest
 * page passed whose granule is at most next_sample. Read from its start after
 * a flush, it gives the packet that begins at its granule, and before that
 * only packets that end by then. False when the scanner passed none. */
bool FlacOggResumePoint(const FlacOggChain *chain, uint64_t next_sample, uint64_t *at);

/* Makes the link met at the boundary, whose first page is at `at`, the one
 * being played: the current one ends there after the samples up to
 * `first_sample`; the new one's FLAC stream is `serial` and its opening pages
 * end at `group_end`. The boundary is dropped and the scanner starts at
 * `at`. */
void FlacOggMeetLink(FlacOggChain *chain, uint64_t at, uint32_t serial, uint64_t first_sample, uint64_t group_end);

#endif /* ZEVOFLAC_OGG_LINKS_H */
