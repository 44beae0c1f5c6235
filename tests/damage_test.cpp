// The damage record: for damaged native and Ogg FLAC, the counts of each kind
// of report are libFLAC's own for the same bytes, the frames filled in and
// silenced are those libFLAC's own decode hands over, and the first damage is
// placed where the damaged audio begins. A move never resets the counts, and
// an answer once handed out never changes.
#include "decode_checks.h"
#include "seek_support.h"
#include "fixtures.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

constexpr unsigned kBlock = 4096;
constexpr unsigned kFrames = 120;
constexpr unsigned kDamagedFrame = 40;

enum class Harm {
    None,
    FlipBytes,      // 20 bytes of a frame in the middle inverted in part
    CutFrames,      // native: frames 40 to 45 cut out at their boundaries; Ogg: three pages
    GarbageBetween, // 3,000 bytes of noise put between two frames (two pages)
    CrcFooter,      // the CRC at the end of frame 40 broken; in Ogg with the page checksum set again
};

struct DamageCase {
    const char *name;
    bool ogg;
    Harm harm;
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

const Bytes &Encoded(bool ogg)
{
    static std::map<bool, Bytes> made;
    Bytes &image = made[ogg];
    if (image.empty()) {
        fixtures::Encoding e;
        e.blocksize = kBlock;
        e.ogg = ogg;
        image = fixtures::Encode(fixtures::Signal(kFrames * kBlock, 2, 16, 11), e);
    }
    return image;
}

struct Page {
    size_t at;
    size_t bytes;
    uint64_t first_frame; // the first FLAC frame whose packet begins on it
    uint64_t frames;      // FLAC frames whose packets end on it
};

// The audio pages of an Ogg image, each with the frames on it by the granule
// positions: a page's is the sample count up to its last completed packet.
std::vector<Page> AudioPages(const Bytes &image)
{
    std::vector<Page> pages;
    uint64_t before = 0;
    for (const size_t at : fixtures::OggPageOffsets(image)) {
        uint64_t granule = 0;
        for (int i = 7; i >= 0; i--)
            granule = granule << 8 | image[at + 6 + static_cast<size_t>(i)];
        const uint8_t segments = image[at + 26];
        size_t bytes = 27u + segments;
        for (size_t i = 0; i < segments; i++)
            bytes += image[at + 27 + i];
        if (granule == 0 || granule == UINT64_MAX)
            continue; // the header pages
        pages.push_back(Page{at, bytes, before / kBlock, (granule - before) / kBlock});
        before = granule;
    }
    return pages;
}

// The first page after the one that ends frame kDamagedFrame - 1.
size_t DamagedPage(const std::vector<Page> &pages)
{
    for (size_t i = 0; i < pages.size(); i++)
        if (pages[i].first_frame == kDamagedFrame)
            return i;
    ADD_FAILURE() << "no page begins with frame " << kDamagedFrame;
    return 0;
}

void SetPageChecksum(Bytes &image, const Page &p)
{
    const size_t header = 27u + image[p.at + 26];
    ogg_page page{image.data() + p.at, static_cast<long>(header), image.data() + p.at + header,
                  static_cast<long>(p.bytes - header)};
    ogg_page_checksum_set(&page);
}

// The native image's byte range for the frames [first, first + count), and
// for Ogg that of whole pages from the damaged one on.
struct Span {
    size_t from, to;
    uint64_t frames;
};

Span FramesFrom(const Bytes &image, bool ogg, unsigned count)
{
    if (ogg) {
        const std::vector<Page> pages = AudioPages(image);
        const size_t first = DamagedPage(pages);
        Span span{pages[first].at, pages[first].at, 0};
        for (size_t i = first; i < pages.size() && i < first + count; i++) {
            span.to = pages[i].at + pages[i].bytes;
            span.frames += pages[i].frames;
        }
        return span;
    }
    const std::vector<uint64_t> ends = fixtures::ViewWithLibflac(image).frame_ends;
    EXPECT_EQ(kFrames, ends.size());
    return Span{static_cast<size_t>(ends.at(kDamagedFrame - 1)), static_cast<size_t>(ends.at(kDamagedFrame + count - 1)),
                count};
}

// The frames cut out (CutFrames) or whose CRC is broken (CrcFooter): for Ogg
// the CRC broken is that of the damaged page's last frame.
uint64_t HarmedFrames(const DamageCase &c)
{
    return FramesFrom(Encoded(c.ogg), c.ogg, c.ogg ? 3 : 6).frames;
}

uint64_t CrcFrame(const DamageCase &c)
{
    return kDamagedFrame + (c.ogg ? FramesFrom(Encoded(c.ogg), true, 1).frames - 1 : 0);
}

Bytes Damaged(const DamageCase &c)
{
    Bytes image = Encoded(c.ogg);
    std::mt19937 noise(5);
    switch (c.harm) {
    case Harm::None:
        break;
    case Harm::FlipBytes: {
        const Span frame = FramesFrom(image, c.ogg, 1);
        const size_t at = (frame.from + frame.to) / 2;
        for (size_t i = at; i < at + 20; i++)
            image[i] ^= 0x5A;
        break;
    }
    case Harm::CutFrames: {
        const Span cut = FramesFrom(image, c.ogg, c.ogg ? 3 : 6);
        image.erase(image.begin() + static_cast<long>(cut.from), image.begin() + static_cast<long>(cut.to));
        break;
    }
    case Harm::GarbageBetween: {
        Bytes garbage(3000);
        for (uint8_t &b : garbage)
            b = static_cast<uint8_t>(noise());
        const size_t at = FramesFrom(image, c.ogg, 1).from;
        image.insert(image.begin() + static_cast<long>(at), garbage.begin(), garbage.end());
        break;
    }
    case Harm::CrcFooter: {
        const Span frame = FramesFrom(image, c.ogg, 1);
        image[frame.to - 1] ^= 0x01;
        if (c.ogg)
            SetPageChecksum(image, AudioPages(image)[DamagedPage(AudioPages(image))]);
        break;
    }
    }
    return image;
}

ZevoDamageInfo DamageOf(StreamHandle handle)
{
    ZevoDamageInfo damage{};
    EXPECT_TRUE(zevo_stream_damage(handle, &damage)) << "error " << zevo_error();
    return damage;
}

uint64_t Reports(const ZevoDamageInfo &d)
{
    return d.lost_sync + d.bad_header + d.crc_mismatch + d.unparseable + d.bad_metadata;
}

class Damage : public ::testing::TestWithParam<DamageCase> {};

// Played to its end: libFLAC's reports, kind by kind, and the frames of
// silence its own decode hands over, with the first damage where the damaged
// audio begins.
TEST_P(Damage, CountsAreLibflacsOwn)
{
    const DamageCase &c = GetParam();
    const Bytes image = Damaged(c);
    const fixtures::LibflacDecode libflac = fixtures::DecodeWithLibflac(image);

    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), 0);
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    fixtures::ReadToEnd(handle);
    const ZevoDamageInfo d = DamageOf(handle);
    EXPECT_EQ(libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC], d.lost_sync);
    EXPECT_EQ(libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER], d.bad_header);
    EXPECT_EQ(libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH], d.crc_mismatch);
    EXPECT_EQ(libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM], d.unparseable);
    EXPECT_EQ(libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA], d.bad_metadata);
    EXPECT_EQ(libflac.filled, d.filled_frames);

    // Ogg's page framing passes over bytes between pages without a word,
    // and nothing is lost: libFLAC and `flac -t` see no damage there either.
    const bool unharmed = c.harm == Harm::None || (c.ogg && c.harm == Harm::GarbageBetween);
    switch (unharmed ? Harm::None : c.harm) {
    case Harm::None:
        EXPECT_EQ(ZEVOFLAC_DAMAGE_NONE, d.first_kind);
        EXPECT_EQ(0u, Reports(d) + d.filled_frames + d.first_frame);
        break;
    case Harm::CutFrames:
        // Nothing to report: the frame after the cut is whole, only numbered
        // past the gap, which is filled with the frames cut out.
        EXPECT_EQ(0u, Reports(d));
        EXPECT_EQ(HarmedFrames(c) * kBlock, d.filled_frames);
        EXPECT_EQ(ZEVOFLAC_DAMAGE_MISSING_FRAMES, d.first_kind);
        EXPECT_EQ(uint64_t{kDamagedFrame} * kBlock, d.first_frame);
        break;
    case Harm::CrcFooter:
        // The frame is lost, as silence of its length, whichever way libFLAC
        // goes about it (see zevoflac.h).
        EXPECT_EQ(1u, d.crc_mismatch);
        EXPECT_EQ(uint64_t{kBlock}, d.filled_frames);
        EXPECT_EQ(ZEVOFLAC_DAMAGE_CRC_MISMATCH, d.first_kind);
        EXPECT_EQ(CrcFrame(c) * kBlock, d.first_frame);
        break;
    case Harm::FlipBytes:
    case Harm::GarbageBetween:
        EXPECT_NE(ZEVOFLAC_DAMAGE_NONE, d.first_kind);
        EXPECT_EQ(libflac.first_damage, d.first_frame);
        EXPECT_EQ(uint64_t{kDamagedFrame} * kBlock, d.first_frame);
        break;
    }
    zevo_stream_free(handle);
}

// A move back over the damage and a second play count it again, exactly; a
// move alone, landing before, inside or after the damage or failing there,
// adds nothing.
TEST_P(Damage, MovesNeverResetOrAddToTheCounts)
{
    const DamageCase &c = GetParam();
    const Bytes image = Damaged(c);
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), 0);
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    fixtures::ReadToEnd(handle);
    const ZevoDamageInfo once = DamageOf(handle);

    for (const uint64_t frame : {uint64_t{0}, uint64_t{kDamagedFrame} * kBlock + 100, uint64_t{kDamagedFrame + 2} * kBlock,
                                 uint64_t{kFrames - 10} * kBlock}) {
        SCOPED_TRACE("move to frame " + std::to_string(frame));
        const ZevoDamageInfo before = DamageOf(handle);
        zevo_stream_set_position(handle, frame * 4, POS_BYTES);
        const ZevoDamageInfo after = DamageOf(handle);
        EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
    }
    ASSERT_TRUE(zevo_stream_set_position(handle, 0, POS_BYTES));
    fixtures::ReadToEnd(handle);
    const ZevoDamageInfo twice = DamageOf(handle);
    EXPECT_EQ(2 * once.lost_sync, twice.lost_sync);
    EXPECT_EQ(2 * once.bad_header, twice.bad_header);
    EXPECT_EQ(2 * once.crc_mismatch, twice.crc_mismatch);
    EXPECT_EQ(2 * once.unparseable, twice.unparseable);
    EXPECT_EQ(2 * once.bad_metadata, twice.bad_metadata);
    EXPECT_EQ(2 * once.filled_frames, twice.filled_frames);
    EXPECT_EQ(once.first_kind, twice.first_kind);
    EXPECT_EQ(once.first_frame, twice.first_frame);
    zevo_stream_free(handle);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Damage,
                         ::testing::Values(DamageCase{"NativeWhole", false, Harm::None},
                                           DamageCase{"NativeFlipped", false, Harm::FlipBytes},
                                           DamageCase{"NativeCut", false, Harm::CutFrames},
                                           DamageCase{"NativeGarbage", false, Harm::GarbageBetween},
                                           DamageCase{"NativeCrc", false, Harm::CrcFooter},
                                           DamageCase{"OggWhole", true, Harm::None},
                                           DamageCase{"OggFlipped", true, Harm::FlipBytes},
                                           DamageCase{"OggCut", true, Harm::CutFrames},
                                           DamageCase{"OggGarbage", true, Harm::GarbageBetween},
                                           DamageCase{"OggCrc", true, Harm::CrcFooter}),
                         [](const ::testing::TestParamInfo<DamageCase> &p) { return std::string(p.param.name); });

// The record is the plugin's answer to its own tag kind, sized, and kept: the
// same pointer while nothing changes, a new one once the stream meets damage,
// the old one still reading as it did.
TEST(DamageRecord, AnAnswerHandedOutNeverChanges)
{
    const Bytes image = Damaged(DamageCase{"", false, Harm::CrcFooter});
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), 0);
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    const auto *clean = reinterpret_cast<const ZevoFlacDamage *>(zevo_stream_tags(handle, TAGS_FLAC_DAMAGE));
    ASSERT_NE(nullptr, clean);
    EXPECT_EQ(sizeof(ZevoFlacDamage), clean->size);
    const ZevoFlacDamage clean_copy = *clean;
    fixtures::ReadUpTo(handle, uint64_t{kDamagedFrame - 2} * kBlock * 4);
    EXPECT_EQ(clean, reinterpret_cast<const ZevoFlacDamage *>(zevo_stream_tags(handle, TAGS_FLAC_DAMAGE)));

    fixtures::ReadToEnd(handle);
    const auto *damaged = reinterpret_cast<const ZevoFlacDamage *>(zevo_stream_tags(handle, TAGS_FLAC_DAMAGE));
    ASSERT_NE(nullptr, damaged);
    EXPECT_NE(clean, damaged);
    EXPECT_EQ(1u, damaged->crc_mismatch);
    EXPECT_EQ(damaged, reinterpret_cast<const ZevoFlacDamage *>(zevo_stream_tags(handle, TAGS_FLAC_DAMAGE)));
    EXPECT_EQ(0, std::memcmp(clean, &clean_copy, sizeof clean_copy));
    EXPECT_EQ(0u, clean->crc_mismatch);
    zevo_stream_free(handle);
}

} // namespace
