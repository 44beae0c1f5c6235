// libFLAC's input callbacks as the plugin answers them, called directly with a
// record whose source is a scripted user source the host opened; then whole
// decodes through sources that misbehave, against the same file read cleanly.
#include "decode/flac_stream.h"

#include "fixtures.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;
using fixtures::ScriptedSource;

constexpr uint64_t kGiB = uint64_t{1} << 30;

// A record over a scripted source, opened by the host as an application would.
struct Bridge {
    ScriptedSource source;
    FlacStream stream{};
    explicit Bridge(Bytes data, const ZevoFileProcs *procs = &ScriptedSource::procs)
    {
        source.data = std::move(data);
        stream.file = _.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, procs, &source, 1);
        EXPECT_NE(stream.file, nullptr);
    }
    ~Bridge()
    {
        if (stream.file)
            _.FileClose(stream.file);
    }
    FLAC__StreamDecoderReadStatus Read(uint8_t *buffer, size_t *bytes)
    {
        return FlacReadCallback(nullptr, buffer, bytes, &stream);
    }
};

Bytes Counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

TEST(ReadCallback, RequestOfNothingAbortsWithoutAskingTheSource)
{
    Bridge b(Counting(100));
    uint8_t buffer[8];
    size_t bytes = 0;
    EXPECT_EQ(b.Read(buffer, &bytes), FLAC__STREAM_DECODER_READ_STATUS_ABORT);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(b.source.reads.load(), 0u);
    EXPECT_EQ(b.source.at_end_calls.load(), 0u);
}

TEST(ReadCallback, ShortReadsContinueWithWhatArrived)
{
    Bridge b(Counting(100));
    b.source.max_read = 7;
    uint8_t buffer[64] = {};
    size_t bytes = sizeof buffer;
    EXPECT_EQ(b.Read(buffer, &bytes), FLAC__STREAM_DECODER_READ_STATUS_CONTINUE);
    EXPECT_EQ(bytes, 7u);
    EXPECT_EQ(std::memcmp(buffer, b.source.data.data(), 7), 0);
    EXPECT_EQ(b.source.reads.load(), 1u) << "one FileRead per call";
    EXPECT_EQ(b.source.at_end_calls.load(), 0u) << "a read that delivered needs no end test";

    // The next call goes on where the last one stopped.
    bytes = sizeof buffer;
    EXPECT_EQ(b.Read(buffer, &bytes), FLAC__STREAM_DECODER_READ_STATUS_CONTINUE);
    EXPECT_EQ(bytes, 7u);
    EXPECT_EQ(std::memcmp(buffer, b.source.data.data() + 7, 7), 0);
}

TEST(ReadCallback, LastPartialReadThenEndOfStream)
{
    Bridge b(Counting(10));
    uint8_t buffer[64];
    size_t bytes = sizeof buffer;
    EXPECT_EQ(b.Read(buffer, &bytes), FLAC__STREAM_DECODER_READ_STATUS_CONTINUE);
    EXPECT_EQ(bytes, 10u);
    bytes = sizeof buffer;
    EXPECT_EQ(b.Read(buffer, &bytes), FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(b.source.at_end_calls.load(), 1u);
}

TEST(ReadCallback, EmptyReadBeforeTheEndContinuesAfterAPause)
{
    Bridge b(Counting(100));
    b.source.empty_every = 1; // every read delivers nothing; the source is not at its end
    uint8_t buffer[16];
    size_t bytes = sizeof buffer;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.Read(buffer, &bytes), FLAC__STREAM_DECODER_READ_STATUS_CONTINUE);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(b.source.at_end_calls.load(), 1u);
    // libFLAC asks again at once: without the pause a stalled source would
    // take a whole processor.
    EXPECT_GE(waited, std::chrono::milliseconds(FLAC_STALL_PAUSE_MS));
    EXPECT_LT(waited, std::chrono::milliseconds(FLAC_STALL_LIMIT_MS));

    // Once data arrives again, it flows.
    b.source.empty_every = 0;
    bytes = sizeof buffer;
    EXPECT_EQ(b.Read(buffer, &bytes), FLAC__STREAM_DECODER_READ_STATUS_CONTINUE);
    EXPECT_EQ(bytes, sizeof buffer);
    EXPECT_EQ(std::memcmp(buffer, b.source.data.data(), sizeof buffer), 0);
}

// The read length a source was asked for, for requests beyond 32 bits.
uint32_t lastReadLength = 0;
uint32_t RecordingRead(void *buffer, uint32_t length, void *user)
{
    lastReadLength = length;
    return ScriptedSource::procs.read(buffer, length, user);
}

TEST(ReadCallback, RequestBeyond32BitsAsksForTheLargestRead)
{
    ZevoFileProcs procs = ScriptedSource::procs;
    procs.read = RecordingRead;
    Bridge b(Counting(100), &procs);
    b.source.max_read = 10; // the buffer below has room for what arrives
    uint8_t buffer[16];
    size_t bytes = static_cast<size_t>(4 * kGiB + 5);
    EXPECT_EQ(b.Read(buffer, &bytes), FLAC__STREAM_DECODER_READ_STATUS_CONTINUE);
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(lastReadLength, UINT32_MAX) << "a request cut to its low 32 bits would ask for 5";
}

TEST(SeekCallback, RefusedAndAcceptedMoves)
{
    Bridge b(Counting(1000));
    EXPECT_EQ(FlacSeekCallback(nullptr, 600, &b.stream), FLAC__STREAM_DECODER_SEEK_STATUS_OK);
    EXPECT_EQ(b.source.position, 600u);
    b.source.refuse_seeks = true;
    EXPECT_EQ(FlacSeekCallback(nullptr, 100, &b.stream), FLAC__STREAM_DECODER_SEEK_STATUS_ERROR);
    EXPECT_EQ(b.source.position, 600u);
    b.source.refuse_seeks = false;
    // Past the end of the data: the source refuses.
    EXPECT_EQ(FlacSeekCallback(nullptr, 1001, &b.stream), FLAC__STREAM_DECODER_SEEK_STATUS_ERROR);
    EXPECT_EQ(b.source.seeks.load(), 3u);
}

// A source whose moves reach anywhere up to the size it claims, with only the
// start of its data really there.
int SeekToClaimedSize(uint64_t offset, void *user)
{
    ScriptedSource *s = static_cast<ScriptedSource *>(user);
    s->seeks++;
    if (offset > s->claimed_size)
        return 0;
    s->position = offset;
    return 1;
}

TEST(SeekTellLength, OffsetsBeyondFourGigabytesPassWhole)
{
    ZevoFileProcs procs = ScriptedSource::procs;
    procs.seek = SeekToClaimedSize;
    Bridge b(Counting(64), &procs);
    b.source.claimed_size = 6 * kGiB;

    const uint64_t target = 5 * kGiB + 3;
    EXPECT_EQ(FlacSeekCallback(nullptr, target, &b.stream), FLAC__STREAM_DECODER_SEEK_STATUS_OK);
    EXPECT_EQ(b.source.position, target);

    FLAC__uint64 told = 0;
    EXPECT_EQ(FlacTellCallback(nullptr, &told, &b.stream), FLAC__STREAM_DECODER_TELL_STATUS_OK);
    EXPECT_EQ(told, target);
    FLAC__uint64 length = 0;
    EXPECT_EQ(FlacLengthCallback(nullptr, &length, &b.stream), FLAC__STREAM_DECODER_LENGTH_STATUS_OK);
    EXPECT_EQ(length, 6 * kGiB);

    // Just past the claimed size is refused, so the offset was not cut short.
    EXPECT_EQ(FlacSeekCallback(nullptr, 6 * kGiB + 1, &b.stream), FLAC__STREAM_DECODER_SEEK_STATUS_ERROR);
    EXPECT_EQ(b.source.position, target);
}

uint64_t UnknownLength(void *)
{
    return 0;
}

TEST(SeekTellLength, TellAndLengthAnswerWhateverTheHostGives)
{
    // A source of unknown size: 0 is handed on as it is.
    ZevoFileProcs procs = ScriptedSource::procs;
    procs.length = UnknownLength;
    Bridge b(Counting(64), &procs);
    FLAC__uint64 value = 1;
    EXPECT_EQ(FlacLengthCallback(nullptr, &value, &b.stream), FLAC__STREAM_DECODER_LENGTH_STATUS_OK);
    EXPECT_EQ(value, 0u);

    // No source at all: the host answers all ones, and that is the answer.
    FlacStream orphan{};
    value = 0;
    EXPECT_EQ(FlacTellCallback(nullptr, &value, &orphan), FLAC__STREAM_DECODER_TELL_STATUS_OK);
    EXPECT_EQ(value, UINT64_MAX);
    value = 0;
    EXPECT_EQ(FlacLengthCallback(nullptr, &value, &orphan), FLAC__STREAM_DECODER_LENGTH_STATUS_OK);
    EXPECT_EQ(value, UINT64_MAX);
}

TEST(EofCallback, FollowsTheSource)
{
    Bridge b(Counting(10));
    EXPECT_FALSE(FlacEofCallback(nullptr, &b.stream));
    b.source.position = 10;
    EXPECT_TRUE(FlacEofCallback(nullptr, &b.stream));
    b.source.never_ends = true;
    EXPECT_FALSE(FlacEofCallback(nullptr, &b.stream));
}

// ---- Whole decodes through misbehaving sources --------------------------------

struct Misbehaviour {
    const char *name;
    uint32_t max_read;
    unsigned empty_every;
    bool first_read_empty = false; // the very first read delivers nothing (the source is not at its end)
};

uint32_t FirstReadEmpty(void *buffer, uint32_t length, void *user)
{
    ScriptedSource *s = static_cast<ScriptedSource *>(user);
    if (s->reads.load() == 0) {
        s->reads++;
        return 0;
    }
    return ScriptedSource::procs.read(buffer, length, user);
}

class MisbehavingSource : public testing::TestWithParam<std::tuple<Misbehaviour, bool>> {};

Bytes Decode(const Bytes &file, const Misbehaviour &m)
{
    ScriptedSource source;
    source.data = file;
    source.max_read = m.max_read;
    source.empty_every = m.empty_every;
    ZevoFileProcs procs = ScriptedSource::procs;
    if (m.first_read_empty)
        procs.read = FirstReadEmpty;
    const StreamHandle h = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0, &procs, &source);
    EXPECT_NE(h, 0u) << zevo_error();
    if (!h)
        return Bytes();
    Bytes out = fixtures::ReadAll(h, 10000);
    EXPECT_TRUE(zevo_stream_ended(h));
    zevo_stream_free(h);
    EXPECT_EQ(source.closes.load(), 1u);
    return out;
}

TEST_P(MisbehavingSource, DeliversWhatACleanSourceDoes)
{
    const auto [m, ogg] = GetParam();
    static const Bytes native = [] {
        fixtures::Encoding e;
        e.blocksize = 576;
        e.comments = {"TITLE=bridge", "ARTIST=" + std::string(500, 'n')};
        return fixtures::Encode(fixtures::Signal(6000, 2, 16, 9), e);
    }();
    static const Bytes oga = [] {
        fixtures::Encoding e;
        e.blocksize = 576;
        e.ogg = true;
        e.comments = {"TITLE=bridge", "ARTIST=" + std::string(500, 'n')};
        return fixtures::Encode(fixtures::Signal(6000, 2, 16, 9), e);
    }();
    const Bytes &file = ogg ? oga : native;
    const Bytes clean = Decode(file, {"clean", 0, 0});
    ASSERT_EQ(clean.size(), 6000u * 4u);
    EXPECT_EQ(Decode(file, m), clean);
}

const Misbehaviour kMisbehaviours[] = {
    {"OneByteReads", 1, 0},
    {"SevenByteReads", 7, 0},
    {"PageSizedReads", 4096, 0},
    {"EveryThirdReadEmpty", 0, 3},
    {"SmallReadsEveryThirdEmpty", 1000, 3},
    {"FirstReadEmpty", 0, 0, true},
    {"FirstReadEmptyThenOneByteReads", 1, 0, true},
};

INSTANTIATE_TEST_SUITE_P(Sources, MisbehavingSource,
                         testing::Combine(testing::ValuesIn(kMisbehaviours), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Misbehaviour, bool>> &p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_Ogg" : "_Native");
                         });

} // namespace
