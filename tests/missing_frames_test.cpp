// Damaged and cut files, as libFLAC's own decoder plays them: when frames are
// missing, one decoder call hands over blocks of silence filling the gap in
// the sample numbering (up to 50 blocks or 5 seconds) before the frame it
// found. Every one of those blocks must reach the host, in order, so that the
// output and every sample's place in it equal libFLAC's own decode of the same
// bytes, in every output form; and moves before and after a gap land where
// libFLAC's own seek lands.
#include "decode_checks.h"
#include "fixtures.h"
#include "seek_support.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using fixtures::Bytes;

constexpr unsigned kBlock = 4096;
constexpr unsigned kFrames = 160;

enum class Damage {
    Cut6,        // frames 40 to 45 cut out at their boundaries
    Cut60,       // frames 20 to 79 cut out: more than libFLAC fills (50 blocks)
    CutTwice,    // 6 frames and 60 frames cut out, as two gaps
    Garbage,     // 50,000 bytes overwritten with noise in the middle
    CutPages,    // Ogg: three whole pages cut out of the middle
    GarbagePage, // Ogg: the body of a page in the middle overwritten
};

struct GapCase {
    const char *name;
    bool ogg;
    unsigned bits;
    bool as_float;
    Damage damage;
};

void PrintTo(const GapCase &c, std::ostream *os)
{
    *os << c.name;
}

const Bytes &Encoded(bool ogg, unsigned bits)
{
    static std::map<std::pair<bool, unsigned>, Bytes> made;
    Bytes &image = made[{ogg, bits}];
    if (image.empty()) {
        fixtures::Encoding e;
        e.bits = bits;
        e.blocksize = kBlock;
        e.ogg = ogg;
        image = fixtures::Encode(fixtures::Signal(kFrames * kBlock, 2, bits, 7), e);
    }
    return image;
}

// Cuts native frames [first, first + count) out by their byte offsets.
void CutFrames(Bytes &image, const std::vector<uint64_t> &frame_ends, size_t first, size_t count)
{
    const uint64_t from = frame_ends[first - 1], to = frame_ends[first + count - 1];
    image.erase(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(to));
}

Bytes Damaged(const GapCase &c)
{
    Bytes image = Encoded(c.ogg, c.bits);
    std::mt19937 noise(99);
    switch (c.damage) {
    case Damage::Cut6:
    case Damage::Cut60:
    case Damage::CutTwice: {
        const std::vector<uint64_t> ends = fixtures::ViewWithLibflac(image).frame_ends;
        EXPECT_EQ(ends.size(), kFrames);
        if (c.damage == Damage::CutTwice) {
            CutFrames(image, ends, 100, 60); // the later gap first, so the earlier offsets hold
            CutFrames(image, ends, 40, 6);
        } else if (c.damage == Damage::Cut6) {
            CutFrames(image, ends, 40, 6);
        } else {
            CutFrames(image, ends, 20, 60);
        }
        break;
    }
    case Damage::Garbage:
        for (size_t i = image.size() / 2; i < image.size() / 2 + 50000; i++)
            image[i] = static_cast<uint8_t>(noise());
        break;
    case Damage::CutPages: {
        const std::vector<size_t> pages = fixtures::OggPageOffsets(image);
        const size_t p = pages.size() / 2;
        image.erase(image.begin() + static_cast<long>(pages[p]), image.begin() + static_cast<long>(pages[p + 3]));
        break;
    }
    case Damage::GarbagePage: {
        const std::vector<size_t> pages = fixtures::OggPageOffsets(image);
        const size_t at = pages[pages.size() / 2];
        const size_t body = at + 27 + image[at + 26];
        for (size_t i = body; i < body + 100; i++)
            image[i] = static_cast<uint8_t>(noise());
        break;
    }
    }
    return image;
}

uint32_t FlagsOf(const GapCase &c)
{
    return c.as_float ? FLAG_FLOAT_SAMPLES : 0u;
}

uint32_t FrameBytesOf(const GapCase &c)
{
    return 2u * (c.as_float ? 4u : c.bits == 8 ? 1u : 2u);
}

// libFLAC's own decode in the case's output form.
Bytes LibflacOutput(const GapCase &c, const fixtures::LibflacDecode &decode)
{
    return fixtures::ExpectedOutput(decode.samples, c.bits, c.as_float);
}

class MissingFrames : public ::testing::TestWithParam<GapCase> {};

// The whole stream: the same bytes as libFLAC's own decode, gap fill included,
// and the exact length at the end.
TEST_P(MissingFrames, PlayTheSameAsLibflacsOwnDecode)
{
    const GapCase &c = GetParam();
    const Bytes image = Damaged(c);
    const fixtures::LibflacDecode libflac = fixtures::DecodeWithLibflac(image);
    // The damage has made libFLAC fill a gap, so the test is about what it
    // says: one decoder call handing over several blocks.
    ASSERT_GT(libflac.filled, 0u) << "libFLAC filled no gap";
    const Bytes want = LibflacOutput(c, libflac);

    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), FlagsOf(c));
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    const Bytes got = fixtures::ReadToEnd(handle);
    EXPECT_EQ(1, zevo_stream_ended(handle));
    EXPECT_EQ(got, want) << fixtures::FirstDifference(got, want);
    EXPECT_EQ(got.size(), zevo_stream_length(handle, POS_BYTES));
    zevo_stream_free(handle);
}

// Moves before a gap, into the audio after it, and into the samples of a gap
// that no frame of the file holds: each lands where libFLAC's own seek lands
// and plays the same bytes to the end. Where libFLAC's seek fails, the move
// fails and changes nothing.
TEST_P(MissingFrames, MovesLandWhereLibflacsSeekLands)
{
    const GapCase &c = GetParam();
    const Bytes image = Damaged(c);
    const uint32_t fb = FrameBytesOf(c);
    const Bytes straight = LibflacOutput(c, fixtures::DecodeWithLibflac(image));

    for (const uint64_t target : {uint64_t{10} * kBlock + 123, uint64_t{43} * kBlock + 500,
                                  uint64_t{130} * kBlock + 77, uint64_t{150} * kBlock}) {
        SCOPED_TRACE("move to sample " + std::to_string(target));
        const fixtures::LibflacDecode libflac = fixtures::DecodeWithLibflac(image, &target);
        const bool seek_ok = libflac.seek_ok;
        const Bytes want = LibflacOutput(c, libflac);

        const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), FlagsOf(c));
        ASSERT_NE(0u, handle) << "error " << zevo_error();
        const uint64_t before = 3u * kBlock * fb + 8 * fb;
        const Bytes head = fixtures::ReadUpTo(handle, before);
        ASSERT_EQ(before, head.size());
        const int moved = zevo_stream_set_position(handle, target * fb, POS_BYTES);
        const int32_t error = zevo_error();
        EXPECT_EQ(seek_ok ? 1 : 0, moved) << "error " << error;
        const Bytes rest = fixtures::ReadToEnd(handle);
        if (moved) {
            EXPECT_EQ(rest, want) << fixtures::FirstDifference(rest, want);
        } else {
            EXPECT_EQ(ERR_BAD_POSITION, error);
            const Bytes want_rest(straight.begin() + static_cast<long>(before), straight.end());
            EXPECT_EQ(rest, want_rest) << "the failed move changed what follows: "
                                       << fixtures::FirstDifference(rest, want_rest);
        }
        zevo_stream_free(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, MissingFrames,
    ::testing::Values(GapCase{"Native16Cut6", false, 16, false, Damage::Cut6},
                      GapCase{"Native16Cut60", false, 16, false, Damage::Cut60},
                      GapCase{"Native16CutTwice", false, 16, false, Damage::CutTwice},
                      GapCase{"Native16Garbage", false, 16, false, Damage::Garbage},
                      GapCase{"NativeFloatCut6", false, 16, true, Damage::Cut6},
                      GapCase{"NativeFloatCutTwice", false, 16, true, Damage::CutTwice},
                      GapCase{"NativeFloatGarbage", false, 16, true, Damage::Garbage},
                      GapCase{"Native8BitCut6", false, 8, false, Damage::Cut6},
                      GapCase{"Native8BitCutTwice", false, 8, false, Damage::CutTwice},
                      GapCase{"Native24To16Cut60", false, 24, false, Damage::Cut60},
                      GapCase{"Native24FloatCutTwice", false, 24, true, Damage::CutTwice},
                      GapCase{"Ogg16CutPages", true, 16, false, Damage::CutPages},
                      GapCase{"Ogg16GarbagePage", true, 16, false, Damage::GarbagePage},
                      GapCase{"OggFloatCutPages", true, 16, true, Damage::CutPages},
                      GapCase{"Ogg8BitCutPages", true, 8, false, Damage::CutPages}),
    [](const ::testing::TestParamInfo<GapCase> &p) { return std::string(p.param.name); });

} // namespace
