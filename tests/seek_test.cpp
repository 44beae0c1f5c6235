// Sample-exact moves through the host's zevo_stream_set_position: every move
// lands on the sample frame asked for, wherever it falls in its block, in
// either container, in every output form, with or without a seek table; the
// positions the plugin refuses, and the length, which stays exact whatever the
// moves.
#include "fixtures.h"
#include "reference.h"
#include "seek_support.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;
using fixtures::SeekSubject;

// A file the moves are made in: a fixture encoded here, or a testbench file.
struct Subject {
    const char *name;
    unsigned bits;
    unsigned channels;
    unsigned blocksize;
    unsigned seek_points;
    bool ogg;
    bool as_float;
    const char *testbench = nullptr; // start of a testbench file name, instead of a fixture
    bool total_samples = true;
};

// Long enough for a few hundred blocks, and not a whole number of them, so the
// last block is short.
constexpr unsigned kFixtureFrames = 150001;

// Fills `subject`; false when it is a testbench file that is not there.
bool Make(const Subject &what, SeekSubject *subject)
{
    if (what.testbench) {
        bool found = false;
        *subject = fixtures::TestbenchSubject(what.testbench, what.as_float, &found);
        return found;
    }
    fixtures::Encoding encoding;
    encoding.bits = what.bits;
    encoding.channels = what.channels;
    encoding.blocksize = what.blocksize;
    encoding.seek_points = what.seek_points;
    encoding.ogg = what.ogg;
    encoding.total_samples = what.total_samples;
    *subject = fixtures::FixtureSubject(kFixtureFrames, encoding, what.as_float);
    return true;
}

void PrintTo(const Subject &subject, std::ostream *os)
{
    *os << subject.name;
}

std::string SubjectName(const ::testing::TestParamInfo<Subject> &info)
{
    return info.param.name;
}

#define MAKE_OR_SKIP(what, subject)                                                                              \
    do {                                                                                                         \
        if (!Make((what), &(subject)))                                                                           \
            GTEST_SKIP() << "testbench file \"" << (what).testbench << "...\" not found in "                    \
                         << fixtures::TestbenchDir();                                                           \
    } while (0)

struct Move {
    uint64_t frame;
    const char *kind;
};

// The first and the last sample frame, then frame starts, middles, last and
// second samples of frames, the two ends again and positions anywhere, drawn
// from a fixed seed.
std::vector<Move> PlanMoves(const SeekSubject &subject, size_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    const uint64_t last = subject.sample_frames() - 1;
    std::uniform_int_distribution<size_t> pick_frame(0, subject.frames.size() - 1);
    std::uniform_int_distribution<uint64_t> anywhere(0, last);
    std::vector<Move> moves = {{0, "first sample frame"}, {last, "last sample frame"}};
    while (moves.size() < count) {
        const fixtures::FrameSpan &frame = subject.frames[pick_frame(random)];
        switch (moves.size() % 6) {
        case 0:
            moves.push_back({frame.first, "start of a frame"});
            break;
        case 1:
            moves.push_back({frame.first + frame.count / 2, "middle of a frame"});
            break;
        case 2:
            moves.push_back({frame.first + frame.count - 1, "last sample of a frame"});
            break;
        case 3:
            moves.push_back({frame.first + std::min(1u, frame.count - 1), "second sample of a frame"});
            break;
        case 4:
            moves.push_back(random() % 2 ? Move{0, "first sample frame"} : Move{last, "last sample frame"});
            break;
        default:
            moves.push_back({anywhere(random), "anywhere"});
            break;
        }
    }
    return moves;
}

// The whole output of a fresh stream, read straight through.
Bytes LinearDecode(const SeekSubject &subject)
{
    const StreamHandle handle = fixtures::OpenSubject(subject);
    EXPECT_NE(0u, handle) << "error " << zevo_error();
    if (!handle)
        return {};
    Bytes out = fixtures::ReadToEnd(handle);
    EXPECT_EQ(1, zevo_stream_ended(handle));
    zevo_stream_free(handle);
    return out;
}

// ---- Moves land exactly ---------------------------------------------------

class SeekExactness : public ::testing::TestWithParam<Subject> {
};

// The stream is decoded once straight through; then a few hundred moves, each
// followed by a read of more than a block (so the read crosses into the next
// frame) or, every tenth move, by a read to the very end, so that a move that
// lands short or long cannot hide behind a short comparison. The stream
// reaches its end again and again, so most moves start from an ended stream;
// now and then a fresh stream takes the next move.
TEST_P(SeekExactness, EveryMoveLandsOnTheSampleFrameAsked)
{
    SeekSubject subject;
    MAKE_OR_SKIP(GetParam(), subject);
    const uint32_t fb = subject.frame_bytes;

    const Bytes linear = LinearDecode(subject);
    ASSERT_EQ(subject.expected.size(), linear.size());
    ASSERT_TRUE(fixtures::SameBytesFrom(subject.expected, 0, linear, fb)) << "straight decode";
    const uint64_t length = linear.size();
    const uint64_t window = (uint64_t{subject.longest_block} + 1000) * fb;

    StreamHandle handle = fixtures::OpenSubject(subject);
    ASSERT_NE(0u, handle);
    const std::vector<Move> moves = PlanMoves(subject, 300, 20240611);
    for (size_t i = 0; i < moves.size(); i++) {
        const Move &move = moves[i];
        SCOPED_TRACE(::testing::Message() << "move " << i << " to sample frame " << move.frame << " ("
                                          << move.kind << ")");
        if (i % 50 == 25) {
            zevo_stream_free(handle);
            handle = fixtures::OpenSubject(subject);
            ASSERT_NE(0u, handle);
        }
        const uint64_t at = move.frame * fb;
        ASSERT_EQ(1, zevo_stream_set_position(handle, at, POS_BYTES)) << "error " << zevo_error();
        ASSERT_EQ(at, zevo_stream_position(handle));
        ASSERT_EQ(0, zevo_stream_ended(handle));
        ASSERT_EQ(length, zevo_stream_length(handle, POS_BYTES));

        const bool to_end = i % 10 == 9;
        const Bytes got = to_end ? fixtures::ReadToEnd(handle) : fixtures::ReadUpTo(handle, window);
        ASSERT_EQ(to_end ? length - at : std::min(window, length - at), got.size());
        ASSERT_TRUE(fixtures::SameBytesFrom(linear, at, got, fb));
        ASSERT_EQ(at + got.size(), zevo_stream_position(handle));
        if (to_end) {
            // The position and what was left add up to the length.
            EXPECT_EQ(1, zevo_stream_ended(handle));
            EXPECT_EQ(length, zevo_stream_position(handle));
            EXPECT_EQ(length, zevo_stream_length(handle, POS_BYTES));
        }
    }
    zevo_stream_free(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SeekExactness,
    ::testing::Values(Subject{"Native16", 16, 2, 4096, 0, false, false},
                      Subject{"Native16SeekTable", 16, 2, 4096, 37, false, false},
                      Subject{"Native16MonoBlocks1152SeekTable", 16, 1, 1152, 100, false, false},
                      Subject{"Ogg16", 16, 2, 4096, 0, true, false},
                      Subject{"Ogg16Blocks1000", 16, 2, 1000, 0, true, false},
                      Subject{"Native8", 8, 2, 4096, 0, false, false},
                      Subject{"Ogg8Mono", 8, 1, 2048, 0, true, false},
                      Subject{"Native24To16SeekTable", 24, 2, 4096, 20, false, false},
                      Subject{"Native24Float", 24, 2, 4096, 0, false, true},
                      Subject{"Native16Float", 16, 2, 4096, 10, false, true},
                      Subject{"Ogg24Float3Channels", 24, 3, 4096, 0, true, true},
                      Subject{"Native12To16", 12, 2, 576, 0, false, false},
                      Subject{"TestbenchVariableBlocksFlake", 0, 0, 0, 0, false, false, "24 - "},
                      Subject{"TestbenchVariableBlocksCUETools", 0, 0, 0, 0, false, true, "26 - "}),
    SubjectName);

// ---- Back to the start after the end --------------------------------------

class PlayAgain : public ::testing::TestWithParam<Subject> {
};

// A stream that has reported its end, moved back to 0, plays again from its
// first sample and delivers the same bytes to the same end.
TEST_P(PlayAgain, AfterTheEndAMoveToZeroPlaysTheSameBytesAgain)
{
    SeekSubject subject;
    MAKE_OR_SKIP(GetParam(), subject);
    const StreamHandle handle = fixtures::OpenSubject(subject);
    ASSERT_NE(0u, handle);
    const Bytes first = fixtures::ReadToEnd(handle);
    ASSERT_EQ(1, zevo_stream_ended(handle));
    ASSERT_TRUE(first == subject.expected);
    // Nothing more comes from an ended stream until it is moved.
    EXPECT_EQ(0u, fixtures::ReadUpTo(handle, 4096).size());

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ASSERT_EQ(1, zevo_stream_set_position(handle, 0, POS_BYTES)) << "error " << zevo_error();
        EXPECT_EQ(0, zevo_stream_ended(handle));
        EXPECT_EQ(0u, zevo_stream_position(handle));
        const Bytes again = fixtures::ReadToEnd(handle);
        ASSERT_EQ(first.size(), again.size());
        EXPECT_TRUE(fixtures::SameBytesFrom(first, 0, again, subject.frame_bytes));
        EXPECT_EQ(1, zevo_stream_ended(handle));
        EXPECT_EQ(first.size(), zevo_stream_length(handle, POS_BYTES));
    }
    zevo_stream_free(handle);
}

INSTANTIATE_TEST_SUITE_P(Files, PlayAgain,
                         ::testing::Values(Subject{"Native16", 16, 2, 4096, 0, false, false},
                                           Subject{"Ogg16", 16, 2, 4096, 0, true, false},
                                           Subject{"Native8", 8, 1, 4096, 0, false, false},
                                           Subject{"OggFloat", 24, 2, 4096, 0, true, true}),
                         SubjectName);

// ---- Positions refused at and past the length -----------------------------

class Refusals : public ::testing::TestWithParam<Subject> {
};

struct PositionCase {
    const char *name;
    int64_t from_length; // position relative to the length, in bytes
    bool far;            // instead: a position near the top of the 64-bit range
    bool accepted;
};

// The host rounds down to a whole sample frame, so one byte short of the length
// is the last sample frame. A refusal leaves the stream where it was, and it
// plays on from there. Tried on a fresh stream, whose length comes from
// STREAMINFO, and on one played to its end, whose length is the count it
// delivered.
TEST_P(Refusals, AtOrPastTheLengthRefusedAndTheStreamPlaysOn)
{
    SeekSubject subject;
    MAKE_OR_SKIP(GetParam(), subject);
    const uint32_t fb = subject.frame_bytes;
    const uint64_t length = subject.expected.size();
    const PositionCase cases[] = {
        {"the length", 0, false, false},
        {"one sample frame past the length", fb, false, false},
        {"far past the length", 0, true, false},
        {"one sample frame short of the length", -static_cast<int64_t>(fb), false, true},
        {"one byte short of the length", -1, false, true},
    };

    const StreamHandle handle = fixtures::OpenSubject(subject);
    ASSERT_NE(0u, handle);
    for (const bool played_to_end : {false, true}) {
        if (played_to_end) {
            ASSERT_EQ(1, zevo_stream_set_position(handle, 0, POS_BYTES));
            fixtures::ReadToEnd(handle);
            ASSERT_EQ(1, zevo_stream_ended(handle));
        }
        for (const PositionCase &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (played_to_end ? ", after the end" : ", before the end"));
            // Somewhere in the middle, part of the way into a block.
            const uint64_t start = (subject.sample_frames() / 3 + 17) * fb;
            ASSERT_EQ(1, zevo_stream_set_position(handle, start, POS_BYTES));
            ASSERT_EQ(1000u * fb, fixtures::ReadUpTo(handle, 1000u * fb).size());
            const uint64_t before = zevo_stream_position(handle);

            const uint64_t position = c.far ? UINT64_MAX - 3 : length + static_cast<uint64_t>(c.from_length);
            const int result = zevo_stream_set_position(handle, position, POS_BYTES);
            if (!c.accepted) {
                EXPECT_EQ(0, result);
                EXPECT_EQ(ERR_BAD_POSITION, zevo_error());
                EXPECT_EQ(before, zevo_stream_position(handle));
                EXPECT_EQ(length, zevo_stream_length(handle, POS_BYTES));
                const Bytes next = fixtures::ReadUpTo(handle, 3000u * fb);
                ASSERT_EQ(3000u * fb, next.size());
                EXPECT_TRUE(fixtures::SameBytesFrom(subject.expected, before, next, fb));
            } else {
                ASSERT_EQ(1, result) << "error " << zevo_error();
                EXPECT_EQ(length - fb, zevo_stream_position(handle));
                const Bytes rest = fixtures::ReadToEnd(handle);
                ASSERT_EQ(fb, rest.size());
                EXPECT_TRUE(fixtures::SameBytesFrom(subject.expected, length - fb, rest, fb));
                EXPECT_EQ(1, zevo_stream_ended(handle));
            }
        }
    }
    zevo_stream_free(handle);
}

INSTANTIATE_TEST_SUITE_P(Files, Refusals,
                         ::testing::Values(Subject{"Native16", 16, 2, 4096, 0, false, false},
                                           Subject{"Ogg16", 16, 2, 4096, 0, true, false},
                                           Subject{"Native24Float", 24, 2, 4096, 0, false, true},
                                           Subject{"Ogg8", 8, 2, 4096, 0, true, false}),
                         SubjectName);

// ---- Modes ------------------------------------------------------------------

struct ModeCase {
    const char *name;
    uint32_t mode;
    bool at_length; // the position is the length instead of one inside
    bool accepted;
};

// Only the low 8 bits of the mode name the unit, and POS_BYTES is 0: any other
// unit is refused with ERR_MODE_UNAVAILABLE, even for a position the length
// would refuse too, while higher bits are no reason to refuse.
TEST(SeekModes, LowEightBitsNameTheUnitAndHigherBitsAreIgnored)
{
    fixtures::Encoding encoding;
    const SeekSubject subject = fixtures::FixtureSubject(kFixtureFrames, encoding, false);
    const uint32_t fb = subject.frame_bytes;
    const uint64_t length = subject.expected.size();
    const ModeCase cases[] = {
        {"mode 1", 1, false, false},
        {"mode 1 at the length", 1, true, false},
        {"mode 0xFF", 0xFF, false, false},
        {"mode 0x101", 0x101, false, false},
        {"mode 0x100", 0x100, false, true},
        {"mode 0x10000", 0x10000, false, true},
        {"mode 0x80000000", 0x80000000u, false, true},
        {"mode 0x100 at the length", 0x100, true, false},
    };
    const StreamHandle handle = fixtures::OpenSubject(subject);
    ASSERT_NE(0u, handle);
    std::mt19937 random(7);
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = zevo_stream_position(handle);
        const uint64_t target = c.at_length ? length : (random() % subject.sample_frames()) * fb;
        const int result = zevo_stream_set_position(handle, target, c.mode);
        if (!c.accepted) {
            EXPECT_EQ(0, result);
            const int32_t expected_error = (c.mode & 0xFFu) != 0 ? ERR_MODE_UNAVAILABLE : ERR_BAD_POSITION;
            EXPECT_EQ(expected_error, zevo_error());
            EXPECT_EQ(before, zevo_stream_position(handle));
            const Bytes next = fixtures::ReadUpTo(handle, 2000u * fb);
            EXPECT_TRUE(fixtures::SameBytesFrom(subject.expected, before, next, fb));
        } else {
            ASSERT_EQ(1, result) << "error " << zevo_error();
            EXPECT_EQ(target, zevo_stream_position(handle));
            const Bytes next = fixtures::ReadUpTo(handle, 6000u * fb);
            ASSERT_EQ(std::min<uint64_t>(6000u * fb, length - target), next.size());
            EXPECT_TRUE(fixtures::SameBytesFrom(subject.expected, target, next, fb));
        }
    }
    zevo_stream_free(handle);
}

// ---- Streams without a total sample count ---------------------------------

class WithoutTotal : public ::testing::TestWithParam<Subject> {
};

// Without a total sample count the length is 0 until the stream has been played
// to its end, so every move is refused; from then on the length is exact,
// moves inside it land exactly and the length itself is refused.
TEST_P(WithoutTotal, RefusesEveryMoveUntilPlayedToItsEndThenLandsExactly)
{
    SeekSubject subject;
    MAKE_OR_SKIP(GetParam(), subject);
    const uint32_t fb = subject.frame_bytes;
    const uint64_t length = subject.expected.size();
    const StreamHandle handle = fixtures::OpenSubject(subject);
    ASSERT_NE(0u, handle);

    const uint64_t early[] = {0, fb, (subject.sample_frames() / 2) * fb, length - fb};
    const auto all_refused = [&](const char *when) {
        for (const uint64_t position : early) {
            SCOPED_TRACE(::testing::Message() << when << ", position " << position);
            EXPECT_EQ(0, zevo_stream_set_position(handle, position, POS_BYTES));
            EXPECT_EQ(ERR_BAD_POSITION, zevo_error());
        }
    };
    all_refused("fresh stream");
    const Bytes head = fixtures::ReadUpTo(handle, 5000u * fb);
    ASSERT_EQ(5000u * fb, head.size());
    ASSERT_TRUE(fixtures::SameBytesFrom(subject.expected, 0, head, fb));
    all_refused("part of the way in");
    EXPECT_EQ(head.size(), zevo_stream_position(handle));

    const Bytes tail = fixtures::ReadToEnd(handle);
    ASSERT_EQ(1, zevo_stream_ended(handle));
    ASSERT_EQ(length, head.size() + tail.size());
    ASSERT_TRUE(fixtures::SameBytesFrom(subject.expected, head.size(), tail, fb));
    ASSERT_EQ(length, zevo_stream_length(handle, POS_BYTES));

    EXPECT_EQ(0, zevo_stream_set_position(handle, length, POS_BYTES));
    EXPECT_EQ(ERR_BAD_POSITION, zevo_error());

    const uint64_t window = (uint64_t{subject.longest_block} + 1000) * fb;
    const std::vector<Move> moves = PlanMoves(subject, 60, 99);
    for (size_t i = 0; i < moves.size(); i++) {
        const Move &move = moves[i];
        SCOPED_TRACE(::testing::Message() << "move " << i << " to sample frame " << move.frame << " ("
                                          << move.kind << ")");
        const uint64_t at = move.frame * fb;
        ASSERT_EQ(1, zevo_stream_set_position(handle, at, POS_BYTES)) << "error " << zevo_error();
        const bool to_end = i % 10 == 9;
        const Bytes got = to_end ? fixtures::ReadToEnd(handle) : fixtures::ReadUpTo(handle, window);
        ASSERT_EQ(to_end ? length - at : std::min(window, length - at), got.size());
        ASSERT_TRUE(fixtures::SameBytesFrom(subject.expected, at, got, fb));
        ASSERT_EQ(length, zevo_stream_length(handle, POS_BYTES));
    }
    zevo_stream_free(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WithoutTotal,
    ::testing::Values(Subject{"Native16", 16, 2, 4096, 0, false, false, nullptr, false},
                      Subject{"Ogg16", 16, 2, 4096, 0, true, false, nullptr, false},
                      Subject{"NativeFloat", 24, 1, 4096, 0, false, true, nullptr, false},
                      Subject{"TestbenchNoTotal", 0, 0, 0, 0, false, false, "45 - "}),
    SubjectName);

} // namespace
