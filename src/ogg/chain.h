/*
 * The record of a chained Ogg source that a stream holds: its links, the
 * opening pages of the link being played, and the page scanner that meets the
 * links of a source played as it comes. ogg/links.h says how links are found
 * and met.
 */
#ifndef ZEVOFLAC_OGG_CHAIN_H
#define ZEVOFLAC_OGG_CHAIN_H

#include <stdint.h>

#include "ogg/pages.h"

/* One logical FLAC stream of a chained Ogg source. */
struct FlacOggLink {
    uint64_t start;        /* source offset of its first page */
    uint64_t end;          /* source offset past its last page; UINT64_MAX while not known */
    uint64_t first_sample; /* the stream's sample frame at which it begins */
    uint64_t samples;      /* its sample frames; valid once end is known */
    uint32_t serial;       /* serial number of its FLAC logical stream */
};

/* Links the table holds; a source with more is played as a live one. */
constexpr uint32_t FLAC_OGG_MAX_LINKS = 256;

/* Serial numbers a link's opening pages may open (a link may multiplex); the
 * pages of the ones past these are not told from another link's. */
constexpr uint32_t FLAC_OGG_GROUP_SERIALS = 16;

/* Page scanner states. */
constexpr uint32_t FLAC_SCAN_HEADER = 0; /* at a page start, or inside its header */
constexpr uint32_t FLAC_SCAN_BODY = 1;   /* passing a page body */
constexpr uint32_t FLAC_SCAN_HUNT = 2;   /* out of step: looking for "OggS" */

/* Audio pages of the link being played that the scanner keeps track of, the
 * latest last, for going back to one (FlacOggResumePoint). */
constexpr uint32_t FLAC_SCAN_RESUME_POINTS = 32;

/* Follows the Ogg pages in what the read callback hands to libFLAC, to find
 * the page that begins the next link. Bodies are skipped, headers kept. */
struct FlacPageScan {
    uint64_t offset;      /* source offset of the next byte it will see */
    uint64_t page_start;  /* source offset of the page whose header is in head */
    uint32_t body_left;   /* body bytes of the current page still to pass */
    uint32_t have;        /* header bytes in head */
    uint32_t state;       /* FLAC_SCAN_* */
    uint32_t matched;     /* bytes of "OggS" matched while hunting */
    uint64_t not_a_link;  /* source offset of a page found to be no link's first (its checksum
                             failed), so that it is not taken for one again; 0 for none */
    uint8_t head[FLAC_OGG_MAX_HEADER];
    /* The last audio pages of the link's FLAC stream whose headers it passed:
     * where each begins and its granule (the samples up to the end of the
     * last packet completed on it), a ring of resume_count entries whose
     * newest is at resume_next - 1. Emptied with every reset. */
    uint64_t resume_start[FLAC_SCAN_RESUME_POINTS];
    uint64_t resume_granule[FLAC_SCAN_RESUME_POINTS];
    uint32_t resume_next;
    uint32_t resume_count;
};

/* The links of an Ogg source and how far playing them has come; all zero for
 * native FLAC. Creation makes the table (FLAC_OGG_MAX_LINKS entries), enters
 * the first link and, for a seekable source of known size, finds the others
 * (FlacOggFindLinks), which sets links_known. From then on either:
 * - links_known is 1: links[] covers the whole source, each entry whole, and
 *   the scanner is idle. The link being played changes only when the decoder
 *   is set up for another, at the end of one or on a move;
 * - or links_known is 0 (a live stream, a source that cannot move, one past
 *   the bounds of finding them): links are met as they come. The scanner
 *   follows every byte libFLAC is handed and sets boundary at the first page
 *   of the next link, which is entered once the current one has played out
 *   (FlacOggMeetLink). group_* are the opening pages of the link being played,
 *   which tell its pages from the next link's. The table keeps the first links
 *   met; its last entry follows the link being played, whose end is not known.
 * The Ogg code keeps the table, the opening pages and the scanner. The
 * decoder's side sets link when it enters one and refused_* when the stream
 * ends at one it cannot carry, and drops boundary when libFLAC's reads start
 * elsewhere (decode/link_change.cpp, decode/input_bridge.cpp). */
struct FlacOggChain {
    FlacOggLink *links;      /* owned: links[0, link_count) in source order */
    uint32_t link_capacity;
    uint32_t link_count;
    uint32_t link;           /* the link being played */
    uint32_t links_known;
    uint64_t group_end;      /* source offset past the current link's opening BOS pages */
    uint32_t group_serials[FLAC_OGG_GROUP_SERIALS]; /* the serial numbers those pages open */
    uint32_t group_serial_count;
    uint32_t boundary;       /* 1 once the scanner has met the first page of the next link: it
                                waits at the start of the stream's carry, and libFLAC's reads end */
    uint32_t refused_link;   /* 1 when the stream ended at a link it cannot carry */
    uint64_t refused_at;     /* where that link begins in the source; 0 for none */
    FlacPageScan scan;
};

#endif /* ZEVOFLAC_OGG_CHAIN_H */
