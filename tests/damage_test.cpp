// The damage record: for damaged native and Ogg FLAC, the counts of each kind
// of report are libFLAC's own for the same bytes, the frames filled in and
// silenced are those libFLAC's own decode hands over, and the first damage is
// placed where the damaged audio begins. A move never resets the counts, and
// an answer once handed out never changes.
#include "damage.h"
#include "decode_checks.h"
#include "seek_support.h"
#include "fixtures.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

constexpr unsigned kBlock = 4096;
constexpr unsigned kFrames = 120;
constexpr unsigned kDamagedFrame = 40;

using fixtures::Harm;

struct DamageCase {
    const char *name;
    bool ogg;
    Harm harm;
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

Bytes Damaged(const DamageCase &c, fixtures::HarmSpot *spot = nullptr)
{
    return fixtures::Harmed(fixtures::BlockImage(c.ogg, true, kFrames, kBlock), c.harm, kDamagedFrame, kBlock, spot);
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
    fixtures::HarmSpot spot;
    const Bytes image = Damaged(c, &spot);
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
        EXPECT_EQ(spot.cut_frames, d.filled_frames);
        EXPECT_EQ(ZEVOFLAC_DAMAGE_MISSING_FRAMES, d.first_kind);
        EXPECT_EQ(uint64_t{kDamagedFrame} * kBlock, d.first_frame);
        break;
    case Harm::CrcFooter:
        // The frame is lost, as silence of its length, whichever way libFLAC
        // goes about it (see zevoflac.h).
        EXPECT_EQ(1u, d.crc_mismatch);
        EXPECT_EQ(uint64_t{kBlock}, d.filled_frames);
        EXPECT_EQ(ZEVOFLAC_DAMAGE_CRC_MISMATCH, d.first_kind);
        EXPECT_EQ(spot.crc_frame, d.first_frame);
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
