/*
 * Makes regular FLAC images and damages copies of them at a chosen block. The block number is
 * first translated into a byte range, by parsing page headers for Ogg or by letting libFLAC decode
 * the image for native files. The chosen harm is then applied to that range, and its place is
 * reported in sample frames. Byte ranges hold only for the image they were measured on, so each is
 * worked out before bytes are inserted or erased.
 */
#include "damage.h"

#include "decode_checks.h"

#include <ogg/ogg.h>

#include <map>
#include <mutex>
#include <random>
#include <tuple>
#include <stdexcept>
#include <vector>

namespace fixtures {

namespace {

struct Page {
    size_t at;
    size_t bytes;
    uint64_t first_frame; // the first block whose packet begins on it
    uint64_t frames;      // blocks whose packets end on it
};

// The audio pages of an Ogg image, each with the blocks on it by the granule
// positions: a page's is the sample count up to its last completed packet.
std::vector<Page> AudioPages(const Bytes &image, unsigned block)
{
    // `before` carries the last granule position seen. With blocks of 4096, a page of granule
    // 20480 after one of 8192 begins with block 2 and holds (20480 - 8192) / 4096 = 3 blocks. The
    // divisions are exact only if every block is full.
    std::vector<Page> pages;
    uint64_t before = 0;
    for (const size_t at : OggPageOffsets(image)) {
        uint64_t granule = 0;
        // The granule position is 8 bytes, little-endian, at offset 6 of the page, so the highest
        // byte is taken first.
        for (int i = 7; i >= 0; i--)
            granule = granule << 8 | image[at + 6 + static_cast<size_t>(i)];
        const uint8_t segments = image[at + 26];
        // A page is 27 fixed bytes, one length byte per segment, then the segments themselves,
        // whose sizes are the sum of those length bytes.
        size_t bytes = 27u + segments;
        for (size_t i = 0; i < segments; i++)
            bytes += image[at + 27 + i];
        // All ones means that no packet ends on the page; skipping it leaves `before` as it was.
        if (granule == 0 || granule == UINT64_MAX)
            continue; // the header pages
        pages.push_back(Page{at, bytes, before / block, (granule - before) / block});
        before = granule;
    }
    return pages;
}

// libogg computes the checksum over header and body and writes it into the header, here straight
// into the image. `p` must still match the image's layout.
void SetPageChecksum(Bytes &image, const Page &p)
{
    const size_t header = 27u + image[p.at + 26];
    ogg_page page{image.data() + p.at, static_cast<long>(header), image.data() + p.at + header,
                  static_cast<long>(p.bytes - header)};
    ogg_page_checksum_set(&page);
}

// The bytes of `count` units from block `frame` on: native frames, or whole
// Ogg pages from the one that begins with that block; and the blocks in them.
struct Span {
    size_t from, to;
    uint64_t frames;
};

Span UnitsFrom(const Bytes &image, bool ogg, unsigned frame, unsigned count, unsigned block)
{
    if (ogg) {
        const std::vector<Page> pages = AudioPages(image, block);
        for (size_t first = 0; first < pages.size(); first++) {
            if (pages[first].first_frame != frame)
                continue;
            Span span{pages[first].at, pages[first].at, 0};
            // Near the end of the image fewer than `count` pages may be left; the span then covers
            // those there are.
            for (size_t i = first; i < pages.size() && i < first + count; i++) {
                span.to = pages[i].at + pages[i].bytes;
                span.frames += pages[i].frames;
            }
            return span;
        }
        throw std::runtime_error("no Ogg page begins with block " + std::to_string(frame));
    }
    // Entry k is the offset just past frame k, so frame k begins at entry k - 1: 6 frames from
    // frame 10 run from ends[9] to ends[15]. Frame 0 has no entry before it and is refused.
    const std::vector<uint64_t> ends = ViewWithLibflac(image).frame_ends;
    if (frame == 0 || frame + count > ends.size())
        throw std::runtime_error("no native frames " + std::to_string(frame) + " to " + std::to_string(frame + count));
    return Span{static_cast<size_t>(ends[frame - 1]), static_cast<size_t>(ends[frame + count - 1]), count};
}

} // namespace

const Bytes &BlockImage(bool ogg, bool totals, unsigned blocks, unsigned block)
{
    static std::mutex mutex;
    static std::map<std::tuple<bool, bool, unsigned, unsigned>, Bytes> made;
    // Held while encoding too, so that two threads asking for the same image don't both fill it.
    const std::lock_guard<std::mutex> lock(mutex);
    // Map entries stay where they are when others are added, so references returned earlier remain
    // valid. An empty entry means not yet encoded.
    Bytes &image = made[{ogg, totals, blocks, block}];
    if (image.empty()) {
        Encoding e;
        e.blocksize = block;
        e.ogg = ogg;
        e.total_samples = totals;
        image = Encode(Signal(blocks * block, 2, 16, 11), e);
    }
    return image;
}

Bytes Harmed(const Bytes &original, Harm harm, unsigned frame, unsigned block, HarmSpot *spot)
{
    Bytes image = original;
    const bool ogg = image.size() >= 4 && image[0] == 'O' && image[1] == 'g' && image[2] == 'g' && image[3] == 'S';
    HarmSpot where;
    where.first_frame = uint64_t{frame} * block;
    // The fixed seed gives the same garbage on every run.
    std::mt19937 noise(5);
    switch (harm) {
    case Harm::None:
        break;
    case Harm::FlipBytes: {
        const Span unit = UnitsFrom(image, ogg, frame, 1, block);
        // The changed bytes stay inside the unit if it is at least 40 bytes long. An Ogg page's
        // checksum is not renewed here, so it no longer matches.
        const size_t at = (unit.from + unit.to) / 2;
        for (size_t i = at; i < at + 20; i++)
            image[i] ^= 0x5A;
        break;
    }
    case Harm::CutFrames: {
        // Ogg pages can hold differing numbers of blocks, so the length of the cut comes from the
        // span and not from the count of units.
        const Span cut = UnitsFrom(image, ogg, frame, ogg ? 3 : 6, block);
        image.erase(image.begin() + static_cast<long>(cut.from), image.begin() + static_cast<long>(cut.to));
        where.cut_frames = cut.frames * block;
        break;
    }
    case Harm::GarbageBetween: {
        Bytes garbage(3000);
        for (uint8_t &b : garbage)
            b = static_cast<uint8_t>(noise());
        const size_t at = UnitsFrom(image, ogg, frame, 1, block).from;
        image.insert(image.begin() + static_cast<long>(at), garbage.begin(), garbage.end());
        break;
    }
    case Harm::CrcFooter: {
        const Span unit = UnitsFrom(image, ogg, frame, 1, block);
        // A FLAC frame ends with its CRC-16, so the unit's last byte belongs to the CRC of its
        // last frame. For block 10 of 4096 frames, an Ogg page of 3 blocks gives (10 + 3 - 1) *
        // 4096 = 49152, a native frame 40960.
        image[unit.to - 1] ^= 0x01;
        where.crc_frame = (frame + unit.frames - 1) * block;
        // With a stale checksum the Ogg layer would reject the page before the frame's own CRC was
        // looked at. Only a body byte changed, so the page's bounds can be read again.
        if (ogg) {
            for (const Page &page : AudioPages(image, block))
                if (page.first_frame == frame)
                    SetPageChecksum(image, page);
        }
        break;
    }
    }
    if (spot)
        *spot = where;
    return image;
}

} // namespace fixtures
