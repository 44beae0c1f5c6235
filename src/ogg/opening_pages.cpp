// The opening pages of a link: its serial numbers and its FLAC stream's
// STREAMINFO, and whether a link so opened can follow the first.
#include "ogg/links.h"
#include "ogg/opening_pages.h"

#include <string.h>

namespace {

const uint8_t *Peek(const FlacOggInput &input, uint32_t n)
{
    return input.peek(input.context, n);
}

} // namespace

bool FlacOggTakeOpeningPage(FlacOggGroup &group, const uint8_t *page_bytes, const FlacOggPage &page)
{
    if ((page.flags & 0x02) == 0)
        return false;
    if (group.serial_count < FlacOggGroup::kMaxSerials)
        group.serials[group.serial_count++] = page.serial;
    // The first packet of an Ogg FLAC stream fills its first page alone.
    const uint8_t *body = page_bytes + page.header_bytes;
    if (!group.has_flac && FlacOggFirstPacket(body, page.body_bytes, &group.info)) {
        group.has_flac = true;
        group.flac_serial = page.serial;
    }
    return true;
}

bool FlacOggReadGroup(FlacOggChain *chain, FlacOggInput input, uint64_t at, uint32_t *serial,
                      FLAC__StreamMetadata_StreamInfo *info, uint64_t *group_end)
{
    FlacOggGroup group;
    uint32_t offset = 0;
    FlacOggPage page{};
    for (;;) {
        // The header first, to know the page's length; an opening page is
        // then read whole, and its checksum checked, to look inside it.
        const uint8_t *held = Peek(input, offset + 27);
        if (held == nullptr || (held = Peek(input, offset + 27u + held[offset + 26])) == nullptr)
            break;
        const uint8_t *bytes = held + offset;
        if (memcmp(bytes, "OggS", 4) != 0 || (bytes[5] & 0x02) == 0)
            break;
        FlacOggReadHeader(bytes, &page);
        const uint32_t length = page.header_bytes + page.body_bytes;
        if ((held = Peek(input, offset + length)) == nullptr)
            break;
        bytes = held + offset;
        if (FlacOggPageAt(bytes, length, &page) <= 0 || !FlacOggTakeOpeningPage(group, bytes, page))
            break;
        offset += length;
    }
    if (!group.has_flac)
        return false;
    memcpy(chain->group_serials, group.serials, sizeof group.serials);
    chain->group_serial_count = group.serial_count;
    *serial = group.flac_serial;
    *info = group.info;
    *group_end = at + offset;
    return true;
}

bool FlacOggCanFollow(const FLAC__StreamMetadata_StreamInfo &first, const FLAC__StreamMetadata_StreamInfo &next)
{
    return first.sample_rate == next.sample_rate && first.channels == next.channels &&
           first.bits_per_sample == next.bits_per_sample;
}
