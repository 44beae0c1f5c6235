// The position test and the move called directly on a stream's record: byte
// positions that are not a whole sample frame, the exact answers and error
// codes of the position test, and moves that libFLAC's seek refuses, which
// change nothing: playback goes on with the byte that would have come next.
#include "decode/flac_stream.h"
#include "last_record.h"
#include "fixtures.h"
#include "seek_support.h"
#include "test_sources.h"
#include "zevo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>


namespace {

using fixtures::Bytes;
using fixtures::SeekSubject;

constexpr unsigned kFrames = 60001;

struct Opened {
    StreamHandle handle = 0;
    FlacStream *record = nullptr;
};

Opened Open(const SeekSubject &subject)
{
    lastRecord = nullptr;
    Opened opened;
    opened.handle = fixtures::OpenSubject(subject);
    opened.record = opened.handle ? lastRecord : nullptr;
    return opened;
}

Opened OpenScripted(fixtures::ScriptedSource *source, uint32_t flags)
{
    lastRecord = nullptr;
    Opened opened;
    opened.handle = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, flags, &fixtures::ScriptedSource::procs,
                                                   source);
    opened.record = opened.handle ? lastRecord : nullptr;
    return opened;
}

SeekSubject Fixture(unsigned bits, unsigned channels, bool ogg, bool as_float, unsigned blocksize = 4096)
{
    fixtures::Encoding encoding;
    encoding.bits = bits;
    encoding.channels = channels;
    encoding.ogg = ogg;
    encoding.blocksize = blocksize;
    return fixtures::FixtureSubject(kFrames, encoding, as_float);
}

// Leaves the thread's error code at something that is neither ERR_NONE nor a
// code the position test gives, through a call that fails.
void PresetErrorCode()
{
    zevo_stream_position(0);
    ASSERT_EQ(ERR_HANDLE, zevo_error());
}

// ---- The position test -----------------------------------------------------

struct TestCase {
    const char *name;
    uint32_t mode;
    int64_t from_length; // position relative to the length...
    bool absolute_zero;  // ...or position 0
    int accepted;
    int32_t error; // the code a refusal leaves
};

// Called directly, the position test sees positions the host would have
// rounded: one byte short of the length is inside, the length is not. A unit
// other than bytes is refused before the length is looked at, so the code is
// ERR_MODE_UNAVAILABLE even where the length would refuse too, and never
// ERR_NONE.
TEST(PositionTest, AnswersAndErrorCodesCalledDirectly)
{
    const SeekSubject subject = Fixture(16, 2, false, false);
    const Opened opened = Open(subject);
    ASSERT_NE(nullptr, opened.record);
    FlacStream *record = opened.record;
    const uint64_t length = subject.expected.size();
    ASSERT_EQ(length, record->length);

    const TestCase cases[] = {
        {"one byte short of the length", POS_BYTES, -1, false, 1, 0},
        {"the length", POS_BYTES, 0, false, 0, ERR_BAD_POSITION},
        {"one byte past the length", POS_BYTES, 1, false, 0, ERR_BAD_POSITION},
        {"position 0", POS_BYTES, 0, true, 1, 0},
        {"mode 1 at 0", 1, 0, true, 0, ERR_MODE_UNAVAILABLE},
        {"mode 1 at the length", 1, 0, false, 0, ERR_MODE_UNAVAILABLE},
        {"mode 0x80 at 0", 0x80, 0, true, 0, ERR_MODE_UNAVAILABLE},
        {"mode 0x1FF at 0", 0x1FF, 0, true, 0, ERR_MODE_UNAVAILABLE},
        {"mode 0x100 at 0", 0x100, 0, true, 1, 0},
        {"mode 0x100 one byte short of the length", 0x100, -1, false, 1, 0},
        {"mode 0x100 at the length", 0x100, 0, false, 0, ERR_BAD_POSITION},
        {"mode 0xFFFF0000 at 0", 0xFFFF0000u, 0, true, 1, 0},
    };
    for (const TestCase &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t position = c.absolute_zero ? 0 : length + static_cast<uint64_t>(c.from_length);
        PresetErrorCode();
        EXPECT_EQ(c.accepted, FlacCanSetPosition(record, position, c.mode));
        if (!c.accepted) {
            EXPECT_EQ(c.error, zevo_error());
        }
        EXPECT_EQ(length, record->length);
        EXPECT_EQ(0u, record->pcm_fill) << "the position test decoded something";
    }
    zevo_stream_free(opened.handle);
}

// ---- Moves to positions that are not a whole sample frame ------------------

struct UnalignedCase {
    const char *name;
    unsigned bits, channels;
    bool as_float;
    uint64_t frame;  // sample frame the position falls in; UINT64_MAX for the last
    uint32_t offset; // bytes into that frame
};

void PrintTo(const UnalignedCase &c, std::ostream *os)
{
    *os << c.name;
}

class UnalignedMove : public ::testing::TestWithParam<UnalignedCase> {
};

// The move answers the position as asked, and playback continues at the start
// of the sample frame the position falls in.
TEST_P(UnalignedMove, ContinuesAtTheStartOfTheSampleFrameAndAnswersThePositionAsked)
{
    const UnalignedCase &c = GetParam();
    const SeekSubject subject = Fixture(c.bits, c.channels, false, c.as_float);
    const uint32_t fb = subject.frame_bytes;
    ASSERT_LT(c.offset, fb);
    const uint64_t frame = c.frame == UINT64_MAX ? subject.sample_frames() - 1 : c.frame;
    const uint64_t position = frame * fb + c.offset;

    const Opened opened = Open(subject);
    ASSERT_NE(nullptr, opened.record);
    ASSERT_EQ(1, FlacCanSetPosition(opened.record, position, POS_BYTES));
    ASSERT_EQ(position, FlacSetPosition(opened.record, position, POS_BYTES));
    const Bytes got = fixtures::ReadUpTo(opened.handle, 9000u * fb);
    ASSERT_EQ(std::min<uint64_t>(9000u * fb, subject.expected.size() - frame * fb), got.size());
    EXPECT_TRUE(fixtures::SameBytesFrom(subject.expected, frame * fb, got, fb));
    zevo_stream_free(opened.handle);
}

INSTANTIATE_TEST_SUITE_P(Positions, UnalignedMove,
                         ::testing::Values(UnalignedCase{"Stereo16Byte5", 16, 2, false, 1, 1},
                                           UnalignedCase{"Stereo16MidBlockByte3", 16, 2, false, 30000, 3},
                                           UnalignedCase{"Stereo16BlockStartByte1", 16, 2, false, 4096 * 5, 1},
                                           UnalignedCase{"Stereo16LastFrameByte2", 16, 2, false, UINT64_MAX, 2},
                                           UnalignedCase{"ThreeChannels24To16Byte5", 24, 3, false, 12345, 5},
                                           UnalignedCase{"StereoFloatByte7", 16, 2, true, 0, 7},
                                           UnalignedCase{"MonoFloatLastFrameByte3", 24, 1, true, UINT64_MAX, 3},
                                           UnalignedCase{"Stereo8Byte1", 8, 2, false, 4095, 1}),
                         [](const ::testing::TestParamInfo<UnalignedCase> &param) { return param.param.name; });

// ---- Moves libFLAC's seek refuses -----------------------------------------

enum class Refusal {
    AtTotalSamples,   // a sample number equal to total_samples
    PastTotalSamples, // well past it
    SourceRefuses,    // a position inside, over a source whose seeks fail
    MissingAudio,     // a position inside, in audio a truncated file lacks
};

struct RefusedCase {
    const char *name;
    bool ogg;
    Refusal refusal;
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedMove : public ::testing::TestWithParam<RefusedCase> {
};

// The move answers all ones with ERR_BAD_POSITION and changes nothing the
// application can see: the converted samples waiting in pcm stay, the host's
// count stays, and the stream plays on with the very byte that would have come
// without the move, to its end, with the exact length. Once the source can
// seek again, a move lands exactly; so does one right after a refusal.
TEST_P(RefusedMove, AnswersAllOnesAndChangesNothing)
{
    const RefusedCase &c = GetParam();
    const SeekSubject subject = Fixture(16, 2, c.ogg, false);
    const uint32_t fb = subject.frame_bytes;
    const uint64_t total = subject.sample_frames();

    fixtures::ScriptedSource source;
    source.data = subject.image;
    Bytes expected = subject.expected;
    std::vector<fixtures::FrameSpan> frames = subject.frames;
    if (c.refusal == Refusal::MissingAudio) {
        // Keep STREAMINFO's total but cut the end of the file off, as a file
        // partly downloaded. Enough is left that audio remains past what the
        // decoder has read ahead when the move comes.
        source.data.resize(source.data.size() * 9 / 10);
        frames = fixtures::FrameMap(source.data, c.ogg);
        ASSERT_FALSE(frames.empty());
        expected.resize((frames.back().first + frames.back().count) * fb);
    }

    const Opened scripted = OpenScripted(&source, 0);
    ASSERT_NE(nullptr, scripted.record) << "error " << zevo_error();
    FlacStream *record = scripted.record;

    // Part of the way into the third block, so that converted samples wait.
    const uint64_t delivered = (2u * 4096 + 1000) * fb;
    const Bytes head = fixtures::ReadUpTo(scripted.handle, delivered);
    ASSERT_EQ(delivered, head.size());
    ASSERT_TRUE(fixtures::SameBytesFrom(expected, 0, head, fb));
    ASSERT_LT(record->pcm_pos, record->pcm_fill);

    uint64_t target = 0;
    switch (c.refusal) {
    case Refusal::AtTotalSamples:
        target = total * fb;
        break;
    case Refusal::PastTotalSamples:
        target = (total + 100000) * fb + 1;
        break;
    case Refusal::SourceRefuses:
        target = (total / 2) * fb;
        break;
    case Refusal::MissingAudio:
        target = (total - 100) * fb;
        ASSERT_GE(target, expected.size()) << "the target is not in the missing part";
        break;
    }
    if (c.refusal == Refusal::SourceRefuses)
        source.refuse_seeks = true;
    const uint32_t pos_before = record->pcm_pos, fill_before = record->pcm_fill;
    const Bytes waiting(record->pcm + pos_before, record->pcm + fill_before);
    PresetErrorCode();
    EXPECT_EQ(UINT64_MAX, FlacSetPosition(record, target, POS_BYTES));
    EXPECT_EQ(ERR_BAD_POSITION, zevo_error());
    EXPECT_EQ(pos_before, record->pcm_pos);
    EXPECT_EQ(fill_before, record->pcm_fill);
    EXPECT_EQ(waiting, Bytes(record->pcm + record->pcm_pos, record->pcm + record->pcm_fill));
    EXPECT_NE(FLAC__STREAM_DECODER_SEEK_ERROR, FLAC__stream_decoder_get_state(record->decoder))
        << "the decoder was left in a state libFLAC does not decode from";

    // Through the host too, for the moves its position test lets through.
    if (c.refusal == Refusal::SourceRefuses || c.refusal == Refusal::MissingAudio) {
        const uint64_t host_before = zevo_stream_position(scripted.handle);
        EXPECT_EQ(0, zevo_stream_set_position(scripted.handle, target, POS_BYTES));
        EXPECT_EQ(ERR_BAD_POSITION, zevo_error());
        EXPECT_EQ(host_before, zevo_stream_position(scripted.handle));
    }
    EXPECT_EQ(total * fb, zevo_stream_length(scripted.handle, POS_BYTES));

    const Bytes rest = fixtures::ReadToEnd(scripted.handle);
    EXPECT_EQ(1, zevo_stream_ended(scripted.handle));
    ASSERT_EQ(expected.size() - delivered, rest.size()) << "samples were lost or came again";
    EXPECT_TRUE(fixtures::SameBytesFrom(expected, delivered, rest, fb));
    EXPECT_EQ(expected.size(), zevo_stream_length(scripted.handle, POS_BYTES));

    // A move right after a refused one, from the state the refusal left,
    // lands exactly; so does one after playback has gone on.
    for (const bool play_on_first : {true, false}) {
        SCOPED_TRACE(play_on_first ? "move after playing on" : "move right after the refusal");
        if (!play_on_first) {
            source.refuse_seeks = c.refusal == Refusal::SourceRefuses;
            EXPECT_EQ(UINT64_MAX, FlacSetPosition(record, target, POS_BYTES));
        }
        source.refuse_seeks = false;
        const uint64_t again = (frames[frames.size() / 3].first + 77) * fb;
        ASSERT_EQ(1, zevo_stream_set_position(scripted.handle, again, POS_BYTES)) << "error " << zevo_error();
        const Bytes after = fixtures::ReadUpTo(scripted.handle, 6000u * fb);
        ASSERT_EQ(6000u * fb, after.size());
        EXPECT_TRUE(fixtures::SameBytesFrom(expected, again, after, fb));
    }
    zevo_stream_free(scripted.handle);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, RefusedMove,
    ::testing::Values(RefusedCase{"NativeAtTotalSamples", false, Refusal::AtTotalSamples},
                      RefusedCase{"OggAtTotalSamples", true, Refusal::AtTotalSamples},
                      RefusedCase{"NativePastTotalSamples", false, Refusal::PastTotalSamples},
                      RefusedCase{"OggPastTotalSamples", true, Refusal::PastTotalSamples},
                      RefusedCase{"NativeSourceRefusesSeeks", false, Refusal::SourceRefuses},
                      RefusedCase{"OggSourceRefusesSeeks", true, Refusal::SourceRefuses},
                      RefusedCase{"NativeTruncatedFile", false, Refusal::MissingAudio},
                      RefusedCase{"OggTruncatedFile", true, Refusal::MissingAudio}),
    [](const ::testing::TestParamInfo<RefusedCase> &param) { return param.param.name; });

} // namespace
