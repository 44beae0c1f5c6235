/*
 * The opening pages of a link as the Ogg code gathers them, whether peeked at
 * ahead of libFLAC (FlacOggReadGroup) or read from a seekable source while
 * the links are found at creation (link_search.cpp).
 */
#ifndef ZEVOFLAC_OGG_OPENING_PAGES_H
#define ZEVOFLAC_OGG_OPENING_PAGES_H

#include "ogg/chain.h"
#include "ogg/pages.h"

/* The opening pages of a link in a buffer: every serial number among them (a
 * multiplexed link has several) and its first FLAC stream. */
struct FlacOggGroup {
    static constexpr uint32_t kMaxSerials = FLAC_OGG_GROUP_SERIALS;
    uint32_t serials[kMaxSerials];
    uint32_t serial_count = 0;
    bool has_flac = false;
    uint32_t flac_serial = 0;
    FLAC__StreamMetadata_StreamInfo info{};
    uint64_t end = 0; // source offset past the opening pages

    bool Holds(uint32_t serial) const
    {
        for (uint32_t i = 0; i < serial_count; i++)
            if (serials[i] == serial)
                return true;
        return false;
    }
};

/* Takes the whole page `page_bytes`, whose header says `page`, into the group;
 * false when it is no opening page. */
bool FlacOggTakeOpeningPage(FlacOggGroup &group, const uint8_t *page_bytes, const FlacOggPage &page);

#endif /* ZEVOFLAC_OGG_OPENING_PAGES_H */
