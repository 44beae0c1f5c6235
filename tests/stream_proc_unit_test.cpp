// The stream procedure's delivery contract: counts of every size, the end flag
// and the exact length, the wait for a source still arriving, and passes that
// could otherwise never end (an aborted decoder, a truncated file, a stall).
//
// Streams are made by the real creators and read through the host, so that
// the host's output count advances as it does for an application. The host
// asks the stream procedure once per zevo_stream_read of at most 1 MiB, so the
// count a read returns and zevo_stream_ended after it show that one call's
// answer. Where the host would not call (a count of 0, calls after the end)
// the test calls FlacStreamProc itself with the stream's record, which this
// file learns by standing in front of libFLAC's decoder initialisation: the
// plugin hands its record there as client data. The same seam can make the
// plugin's read callback abort.
#include "decode/flac_stream.h"

#include "decode_checks.h"
#include "fixtures.h"
#include "test_sources.h"
#include "zevo.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

// ---- the seam in front of libFLAC's initialisation --------------------------

// AbortOnce, AbortAlways: the read aborts (once, or every time). StartThenAbort:
// the reads take turns giving the start of a frame (from `frameStart`, never
// reading the source) and aborting, so that every decode finds a frame, fails
// inside it, and leaves the source where it was.
enum class ReadFault { None, AbortOnce, AbortAlways, StartThenAbort };

FlacStream *lastRecord = nullptr;
FLAC__StreamDecoderReadCallback pluginRead = nullptr;
std::atomic<ReadFault> readFault{ReadFault::None};
std::atomic<unsigned> abortedReads{0};
std::vector<uint8_t> frameStart;
unsigned faultyReads = 0;
FLAC__StreamDecoderTellCallback pluginTell = nullptr;
// True while libFLAC asks the plugin's tell callback, so that a source can
// tell the position questions libFLAC asks from the stream procedure's own.
std::atomic<bool> inTell{false};

FLAC__StreamDecoderReadStatus FaultyRead(const FLAC__StreamDecoder *decoder, FLAC__byte buffer[], size_t *bytes,
                                         void *client_data)
{
    ReadFault fault = readFault.load();
    if (fault == ReadFault::AbortOnce && !readFault.compare_exchange_strong(fault, ReadFault::None))
        fault = readFault.load();
    if (fault == ReadFault::StartThenAbort && faultyReads++ % 2 == 0) {
        *bytes = std::min(*bytes, frameStart.size());
        std::memcpy(buffer, frameStart.data(), *bytes);
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    if (fault != ReadFault::None) {
        abortedReads++;
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    return pluginRead(decoder, buffer, bytes, client_data);
}

FLAC__StreamDecoderTellStatus MarkedTell(const FLAC__StreamDecoder *decoder, FLAC__uint64 *offset, void *client_data)
{
    inTell = true;
    const FLAC__StreamDecoderTellStatus status = pluginTell(decoder, offset, client_data);
    inTell = false;
    return status;
}

// Keeps the plugin's record, puts FaultyRead in front of its read callback and
// MarkedTell in front of its tell callback;
// decoders of anyone else (the tests' own libFLAC views) pass untouched.
template <typename Init>
FLAC__StreamDecoderInitStatus Intercept(Init real, FLAC__StreamDecoder *decoder,
                                        FLAC__StreamDecoderReadCallback read_callback,
                                        FLAC__StreamDecoderSeekCallback seek_callback,
                                        FLAC__StreamDecoderTellCallback tell_callback,
                                        FLAC__StreamDecoderLengthCallback length_callback,
                                        FLAC__StreamDecoderEofCallback eof_callback,
                                        FLAC__StreamDecoderWriteCallback write_callback,
                                        FLAC__StreamDecoderMetadataCallback metadata_callback,
                                        FLAC__StreamDecoderErrorCallback error_callback, void *client_data)
{
    if (read_callback == FlacReadCallback) {
        lastRecord = static_cast<FlacStream *>(client_data);
        pluginRead = read_callback;
        read_callback = FaultyRead;
        pluginTell = tell_callback;
        tell_callback = MarkedTell;
    }
    return real(decoder, read_callback, seek_callback, tell_callback, length_callback, eof_callback, write_callback,
                metadata_callback, error_callback, client_data);
}

} // namespace

using InitFunction = FLAC__StreamDecoderInitStatus (*)(FLAC__StreamDecoder *, FLAC__StreamDecoderReadCallback,
                                                       FLAC__StreamDecoderSeekCallback, FLAC__StreamDecoderTellCallback,
                                                       FLAC__StreamDecoderLengthCallback, FLAC__StreamDecoderEofCallback,
                                                       FLAC__StreamDecoderWriteCallback,
                                                       FLAC__StreamDecoderMetadataCallback,
                                                       FLAC__StreamDecoderErrorCallback, void *);

extern "C" FLAC__StreamDecoderInitStatus FLAC__stream_decoder_init_stream(
    FLAC__StreamDecoder *decoder, FLAC__StreamDecoderReadCallback read_callback,
    FLAC__StreamDecoderSeekCallback seek_callback, FLAC__StreamDecoderTellCallback tell_callback,
    FLAC__StreamDecoderLengthCallback length_callback, FLAC__StreamDecoderEofCallback eof_callback,
    FLAC__StreamDecoderWriteCallback write_callback, FLAC__StreamDecoderMetadataCallback metadata_callback,
    FLAC__StreamDecoderErrorCallback error_callback, void *client_data)
{
    static const auto real = reinterpret_cast<InitFunction>(dlsym(RTLD_NEXT, "FLAC__stream_decoder_init_stream"));
    return Intercept(real, decoder, read_callback, seek_callback, tell_callback, length_callback, eof_callback,
                     write_callback, metadata_callback, error_callback, client_data);
}

extern "C" FLAC__StreamDecoderInitStatus FLAC__stream_decoder_init_ogg_stream(
    FLAC__StreamDecoder *decoder, FLAC__StreamDecoderReadCallback read_callback,
    FLAC__StreamDecoderSeekCallback seek_callback, FLAC__StreamDecoderTellCallback tell_callback,
    FLAC__StreamDecoderLengthCallback length_callback, FLAC__StreamDecoderEofCallback eof_callback,
    FLAC__StreamDecoderWriteCallback write_callback, FLAC__StreamDecoderMetadataCallback metadata_callback,
    FLAC__StreamDecoderErrorCallback error_callback, void *client_data)
{
    static const auto real = reinterpret_cast<InitFunction>(dlsym(RTLD_NEXT, "FLAC__stream_decoder_init_ogg_stream"));
    return Intercept(real, decoder, read_callback, seek_callback, tell_callback, length_callback, eof_callback,
                     write_callback, metadata_callback, error_callback, client_data);
}

namespace {

// ---- fixtures -------------------------------------------------------------------

constexpr unsigned kChannels = 2;
constexpr unsigned kFrameBytes = 4; // 16-bit stereo

struct Fixture {
    Bytes file;
    Bytes expected; // the plugin's 16-bit output of every sample
};

Fixture MakeFixture(unsigned frames, unsigned blocksize, bool ogg, bool total_samples = true, uint32_t seed = 1)
{
    const std::vector<int32_t> signal = fixtures::Signal(frames, kChannels, 16, seed);
    fixtures::Encoding e;
    e.channels = kChannels;
    e.blocksize = blocksize;
    e.ogg = ogg;
    e.total_samples = total_samples;
    return Fixture{fixtures::Encode(signal, e), fixtures::As16Bit(signal, 16)};
}

const char *Container(bool ogg)
{
    return ogg ? "Ogg" : "Native";
}

// A stream made by a creator, with the record the plugin made for it.
struct Opened {
    StreamHandle handle = 0;
    FlacStream *record = nullptr;
    Opened() = default;
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    ~Opened()
    {
        if (handle)
            zevo_stream_free(handle);
    }
    bool ok() const { return handle != 0 && record != nullptr && record->handle == handle; }
    uint64_t Position() const { return _.FilePosition(record->file, FILEPOS_CURRENT); }
};

void OpenMemory(Opened &o, const Bytes &file, uint32_t flags = 0)
{
    lastRecord = nullptr;
    o.handle = ZEVO_FLAC_StreamCreateFile(1, file.data(), 0, file.size(), flags);
    o.record = lastRecord;
}

void OpenUser(Opened &o, fixtures::ScriptedSource &source, const ZevoFileProcs &procs, uint32_t system)
{
    lastRecord = nullptr;
    o.handle = ZEVO_FLAC_StreamCreateFileUser(system, 0, &procs, &source);
    o.record = lastRecord;
}

// One host read of `count` bytes, appended to `out`; returns the count.
uint64_t ReadOnce(StreamHandle h, uint64_t count, Bytes &out)
{
    Bytes buffer(count ? count : 1);
    const uint64_t got = zevo_stream_read(h, buffer.data(), count);
    if (got != ZEVO_FAIL64)
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
    return got;
}

class ContainerTest : public ::testing::TestWithParam<bool> {};

std::string ContainerName(const ::testing::TestParamInfo<bool> &p)
{
    return Container(p.param);
}

// ---- counts -----------------------------------------------------------------------

// A count of 0 writes nothing and decodes nothing, and never carries the end
// flag, not even once the stream has ended.
TEST_P(ContainerTest, CountZeroDecodesNothingAndNeverEnds)
{
    const Fixture f = MakeFixture(3 * 1152 + 10, 1152, GetParam());
    Opened o;
    OpenMemory(o, f.file);
    ASSERT_TRUE(o.ok()) << "error " << zevo_error();
    uint8_t byte = 0xA5;

    const uint64_t before = o.Position();
    EXPECT_EQ(FlacStreamProc(o.handle, &byte, 0, o.record), 0u);
    EXPECT_EQ(o.record->pcm_fill, 0u);
    EXPECT_EQ(o.Position(), before);

    Bytes out;
    ASSERT_EQ(ReadOnce(o.handle, 1000, out), 1000u);
    const uint32_t fill = o.record->pcm_fill, pos = o.record->pcm_pos;
    const uint64_t middle = o.Position();
    EXPECT_EQ(FlacStreamProc(o.handle, &byte, 0, o.record), 0u);
    EXPECT_EQ(o.record->pcm_fill, fill);
    EXPECT_EQ(o.record->pcm_pos, pos);
    EXPECT_EQ(o.Position(), middle);

    const Bytes rest = fixtures::ReadAll(o.handle);
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_TRUE(zevo_stream_ended(o.handle));
    EXPECT_EQ(out, f.expected) << fixtures::FirstDifference(out, f.expected);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(FlacStreamProc(o.handle, &byte, 0, o.record), 0u);
    EXPECT_EQ(byte, 0xA5);
}

// Reads of fewer bytes than a block, even fewer than a sample frame, give the
// same bytes as one read of everything; each gives its whole count until the
// last, which carries the end.
class SmallCounts : public ::testing::TestWithParam<std::tuple<bool, unsigned>> {};

TEST_P(SmallCounts, ConcatenationEqualsOneShotDecode)
{
    const bool ogg = std::get<0>(GetParam());
    const unsigned step = std::get<1>(GetParam());
    const Fixture f = MakeFixture(4 * 1152 + 333, 1152, ogg);

    Opened whole;
    OpenMemory(whole, f.file);
    ASSERT_TRUE(whole.ok());
    const Bytes one_shot = fixtures::ReadAll(whole.handle, 1u << 20);
    ASSERT_EQ(one_shot, f.expected) << fixtures::FirstDifference(one_shot, f.expected);

    Opened o;
    OpenMemory(o, f.file);
    ASSERT_TRUE(o.ok());
    Bytes out;
    size_t reads = 0;
    while (!zevo_stream_ended(o.handle) && reads < f.expected.size() + 10) {
        const uint64_t got = ReadOnce(o.handle, step, out);
        reads++;
        if (!zevo_stream_ended(o.handle)) {
            ASSERT_EQ(got, step) << "read " << reads << " gave a short count without the end";
        }
    }
    EXPECT_TRUE(zevo_stream_ended(o.handle));
    EXPECT_EQ(out, one_shot) << fixtures::FirstDifference(out, one_shot);
    EXPECT_EQ(zevo_stream_length(o.handle, POS_BYTES), one_shot.size());
}

INSTANTIATE_TEST_SUITE_P(Steps, SmallCounts,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(1u, 3u, 7u)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, unsigned>> &p) {
                             return std::string(Container(std::get<0>(p.param))) + "Step" +
                                    std::to_string(std::get<1>(p.param));
                         });

// ---- the end -------------------------------------------------------------------------

struct EndCase {
    bool ogg;
    bool total_samples; // false: STREAMINFO's total is 0
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << Container(c.ogg) << (c.total_samples ? " with total" : " total 0");
}

class EndOfStream : public ::testing::TestWithParam<EndCase> {
protected:
    void SetUp() override
    {
        f_ = MakeFixture(5 * 4096 + 1000, 4096, GetParam().ogg, GetParam().total_samples);
        ASSERT_LT(f_.expected.size(), 1u << 20); // one stream procedure call per read
        OpenMemory(o_, f_.file);
        ASSERT_TRUE(o_.ok()) << "error " << zevo_error();
    }
    uint64_t Total() const { return f_.expected.size(); }
    // The length the stream reports before its end: the announced total, or 0.
    uint64_t LengthBeforeEnd() const { return GetParam().total_samples ? Total() : 0; }

    Fixture f_;
    Opened o_;
};

// A read that meets the end exactly returns its count without the end; the
// next one returns 0 with it. The length is exact from the end on.
TEST_P(EndOfStream, CountMeetingTheEndExactlyEndsOnTheNextCall)
{
    EXPECT_EQ(zevo_stream_length(o_.handle, POS_BYTES), LengthBeforeEnd());
    Bytes out;
    ASSERT_EQ(ReadOnce(o_.handle, Total(), out), Total());
    EXPECT_FALSE(zevo_stream_ended(o_.handle));
    EXPECT_EQ(out, f_.expected) << fixtures::FirstDifference(out, f_.expected);
    EXPECT_EQ(zevo_stream_length(o_.handle, POS_BYTES), LengthBeforeEnd());

    EXPECT_EQ(ReadOnce(o_.handle, 4096, out), 0u);
    EXPECT_TRUE(zevo_stream_ended(o_.handle));
    EXPECT_EQ(zevo_stream_length(o_.handle, POS_BYTES), Total());
}

// The call that reaches the end returns what was left together with the end.
TEST_P(EndOfStream, EndFlagComesWithTheLastBytes)
{
    Bytes out;
    ASSERT_EQ(ReadOnce(o_.handle, Total() - 5, out), Total() - 5);
    EXPECT_FALSE(zevo_stream_ended(o_.handle));
    EXPECT_EQ(zevo_stream_length(o_.handle, POS_BYTES), LengthBeforeEnd());
    EXPECT_EQ(ReadOnce(o_.handle, 4096, out), 5u);
    EXPECT_TRUE(zevo_stream_ended(o_.handle));
    EXPECT_EQ(out, f_.expected) << fixtures::FirstDifference(out, f_.expected);
    EXPECT_EQ(zevo_stream_length(o_.handle, POS_BYTES), Total());
}

// Calls after the end (the host makes none, an application's own loop may)
// return 0 with the end flag and set the exact length again.
TEST_P(EndOfStream, CallsAfterTheEndReturnEndAndSetTheLengthAgain)
{
    const Bytes out = fixtures::ReadAll(o_.handle);
    ASSERT_TRUE(zevo_stream_ended(o_.handle));
    ASSERT_EQ(out.size(), Total());
    Bytes buffer(256, 0x5A);
    for (int i = 0; i < 3; i++) {
        o_.record->length = 12345;
        EXPECT_EQ(FlacStreamProc(o_.handle, buffer.data(), 256, o_.record), STREAMPROC_END);
        EXPECT_EQ(zevo_stream_length(o_.handle, POS_BYTES), Total());
    }
    EXPECT_EQ(buffer, Bytes(256, 0x5A));
}

// Without a total in STREAMINFO the length is 0 all the way until the end,
// then exactly the bytes delivered.
TEST_P(EndOfStream, LengthIsTheAnnouncedTotalUntilTheEnd)
{
    Bytes out;
    while (out.size() < Total() / 2) {
        ASSERT_EQ(ReadOnce(o_.handle, 3000, out), 3000u);
        ASSERT_EQ(zevo_stream_length(o_.handle, POS_BYTES), LengthBeforeEnd());
    }
    const Bytes rest = fixtures::ReadAll(o_.handle, 3000);
    out.insert(out.end(), rest.begin(), rest.end());
    ASSERT_TRUE(zevo_stream_ended(o_.handle));
    EXPECT_EQ(out, f_.expected) << fixtures::FirstDifference(out, f_.expected);
    EXPECT_EQ(zevo_stream_length(o_.handle, POS_BYTES), out.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, EndOfStream,
                         ::testing::Values(EndCase{false, true}, EndCase{true, true}, EndCase{false, false},
                                           EndCase{true, false}),
                         [](const ::testing::TestParamInfo<EndCase> &p) {
                             return std::string(Container(p.param.ogg)) + (p.param.total_samples ? "WithTotal" : "TotalZero");
                         });

// ---- a source still arriving ------------------------------------------------------

// A scripted source that counts the position questions the stream procedure
// asks (libFLAC's own, through the tell callback, are not counted) and can
// answer them its own way: pending for ever, or a readable end computed from
// the read position (to make its low 32 bits wrap below the position's).
struct ArrivingSource : fixtures::ScriptedSource {
    std::atomic<unsigned> current_calls{0}, readable_end_calls{0};
    bool pending_always = false;
    std::function<uint64_t(uint64_t position)> readable_end;

    static const ZevoFileProcs procs;
};

ArrivingSource *Arriving(void *user)
{
    return static_cast<ArrivingSource *>(user);
}

const ZevoFileProcs ArrivingSource::procs = {
    [](void *user) { fixtures::ScriptedSource::procs.close(user); },
    [](void *user) { return fixtures::ScriptedSource::procs.length(user); },
    [](void *buffer, uint32_t length, void *user) { return fixtures::ScriptedSource::procs.read(buffer, length, user); },
    [](uint64_t offset, void *user) { return fixtures::ScriptedSource::procs.seek(offset, user); },
    [](void *user) {
        if (!inTell)
            Arriving(user)->current_calls++;
        return fixtures::ScriptedSource::procs.current(user);
    },
    [](void *user) {
        ArrivingSource *s = Arriving(user);
        s->readable_end_calls++;
        return s->readable_end ? s->readable_end(s->position) : fixtures::ScriptedSource::procs.readable_end(user);
    },
    [](void *user) -> uint64_t {
        return Arriving(user)->pending_always ? 1u : fixtures::ScriptedSource::procs.pending(user);
    },
    [](void *user) { return fixtures::ScriptedSource::procs.at_end(user); },
    [](void *user) { return fixtures::ScriptedSource::procs.flags(user); },
};

// Where the audio frames start in a native file image.
size_t FramesStart(const Bytes &native)
{
    return native.size() - fixtures::Split(native).frames.size();
}

// While the source is arriving, the procedure decodes only while a whole
// frame of STREAMINFO's largest size is readable past the read position;
// short of that it returns what it wrote, without the end, and decodes on
// once more has arrived.
TEST(Arriving, WaitsForAWholeLargestFrameAndDecodesOnWhenMoreArrives)
{
    const Fixture f = MakeFixture(12 * 4096, 4096, false);
    const unsigned max_framesize = fixtures::ReadStreamInfo(f.file).max_framesize;
    ASSERT_GT(max_framesize, 1000u);

    ArrivingSource source;
    source.data = f.file;
    source.arriving = true;
    source.arrived = FramesStart(f.file) + max_framesize / 2;
    Opened o;
    OpenUser(o, source, ArrivingSource::procs, FILE_SYSTEM_BUFFER);
    ASSERT_TRUE(o.ok()) << "error " << zevo_error();

    Bytes out;
    unsigned early_with_bytes = 0, early_empty = 0, resumed = 0;
    bool waited = false;
    while (source.arrived < source.data.size()) {
        for (int i = 0; i < 3; i++) {
            // A count that is no whole number of blocks, so that some reads
            // need a new block part of the way.
            const uint64_t got = ReadOnce(o.handle, 5000, out);
            ASSERT_FALSE(zevo_stream_ended(o.handle)) << "ended while still arriving";
            if (got == 5000) {
                resumed += waited ? 1 : 0;
                waited = false;
                continue;
            }
            // A short count only while too little is readable.
            ASSERT_LT(source.arrived - source.position, max_framesize) << "returned early with enough readable";
            (got ? early_with_bytes : early_empty)++;
            waited = true;
        }
        source.arrived = std::min<uint64_t>(source.arrived + max_framesize / 3, source.data.size());
    }
    const Bytes rest = fixtures::ReadAll(o.handle);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_TRUE(zevo_stream_ended(o.handle));
    EXPECT_EQ(out, f.expected) << fixtures::FirstDifference(out, f.expected);
    EXPECT_GT(early_with_bytes, 0u) << "never returned early with part of a read written";
    EXPECT_GT(early_empty, 0u) << "never waited with nothing written";
    EXPECT_GT(resumed, 0u) << "never decoded on after waiting";
}

// Short of a whole frame, one call holds back; when the readable end stands
// still until the next, that one decodes from what is there. An end that
// moves between the calls is waited for again.
TEST(Arriving, HoldsBackOnceThenDecodesWhenTheReadableEndStandsStill)
{
    const Fixture f = MakeFixture(12 * 4096, 4096, false);
    const unsigned max_framesize = fixtures::ReadStreamInfo(f.file).max_framesize;
    ArrivingSource source;
    source.data = f.file;
    source.pending_always = true;
    uint64_t shortfall = 1;
    source.readable_end = [&](uint64_t position) { return position + max_framesize - shortfall; };
    Opened o;
    OpenUser(o, source, ArrivingSource::procs, FILE_SYSTEM_BUFFER);
    ASSERT_TRUE(o.ok()) << "error " << zevo_error();

    Bytes out;
    EXPECT_EQ(ReadOnce(o.handle, 5000, out), 0u) << "decoded with less than a frame readable";
    // The end moves (by a byte) before the next call: still held back.
    shortfall = 2;
    EXPECT_EQ(ReadOnce(o.handle, 5000, out), 0u) << "decoded although the readable end had moved";
    // It stands still: decoded from what there is.
    EXPECT_EQ(ReadOnce(o.handle, 5000, out), 5000u);
    const Bytes rest = fixtures::ReadAll(o.handle);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(out, f.expected) << fixtures::FirstDifference(out, f.expected);
}

// A source that is not arriving is never asked where its readable end or its
// read position is.
TEST(Arriving, SourceNotPendingIsNeverAskedItsPositions)
{
    const Fixture f = MakeFixture(6 * 4096, 4096, false);
    ArrivingSource source;
    source.data = f.file;
    Opened o;
    OpenUser(o, source, ArrivingSource::procs, FILE_SYSTEM_BUFFER);
    ASSERT_TRUE(o.ok()) << "error " << zevo_error();
    source.current_calls = 0;
    source.readable_end_calls = 0;

    const Bytes out = fixtures::ReadAll(o.handle, 5000);
    EXPECT_TRUE(zevo_stream_ended(o.handle));
    EXPECT_EQ(out, f.expected) << fixtures::FirstDifference(out, f.expected);
    EXPECT_EQ(source.readable_end_calls.load(), 0u);
    EXPECT_EQ(source.current_calls.load(), 0u);
}

// Readable ends around the threshold, for a source that says it is arriving
// for ever although all its bytes are there. The threshold is STREAMINFO's
// max_framesize, or, where it records none, the largest a frame of the
// stream's block size, channels and depth can be. Short of it, a readable end
// that stands still from one call to the next is all the host will give, and
// the frame is decoded from what there is.
struct ReadableCase {
    const char *name;
    bool zero_max_framesize;                          // STREAMINFO's max_framesize patched to 0
    uint64_t (*readable_end)(uint64_t position, uint64_t threshold); // null: the true end
    bool decodes_to_end;
};

void PrintTo(const ReadableCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReadableEnd : public ::testing::TestWithParam<ReadableCase> {};

TEST_P(ReadableEnd, EveryFrameComesOut)
{
    const ReadableCase &c = GetParam();
    Fixture f = MakeFixture(6 * 4096, 4096, false);
    fixtures::StreamInfoFields fields = fixtures::ReadStreamInfo(f.file);
    ASSERT_GT(fields.max_framesize, 0u);
    uint64_t threshold = fields.max_framesize;
    if (c.zero_max_framesize) {
        fields.min_framesize = 0;
        fields.max_framesize = 0;
        fixtures::PatchStreamInfo(f.file, fields);
        // Every subframe verbatim, one bit wider for a side channel, with
        // the longest headers: 4096 x 17 bits per channel.
        threshold = 18 + kChannels * (5 + (4096 * 17 + 7) / 8);
        FLAC__StreamMetadata_StreamInfo info{};
        info.max_blocksize = fields.max_blocksize;
        info.channels = fields.channels;
        info.bits_per_sample = fields.bits;
        EXPECT_EQ(threshold, FlacFrameBound(info));
    }

    ArrivingSource source;
    source.data = f.file;
    source.pending_always = true;
    if (c.readable_end)
        source.readable_end = [&c, threshold](uint64_t position) { return c.readable_end(position, threshold); };
    Opened o;
    OpenUser(o, source, ArrivingSource::procs, FILE_SYSTEM_BUFFER);
    ASSERT_TRUE(o.ok()) << "error " << zevo_error();

    const Bytes out = fixtures::ReadAll(o.handle);
    if (c.decodes_to_end) {
        EXPECT_TRUE(zevo_stream_ended(o.handle));
        EXPECT_EQ(out, f.expected) << fixtures::FirstDifference(out, f.expected);
    } else {
        EXPECT_FALSE(zevo_stream_ended(o.handle));
        EXPECT_LT(out.size(), f.expected.size());
    }
}

// What must be readable before the decoder is entered while the source is
// arriving: the largest frame, for Ogg with the Ogg layer's read-ahead and a
// largest page, and never more than 1 MiB, which a host keeps ahead.
TEST(ReadyBytes, FrameBoundOggReadAheadAndTheCap)
{
    struct Case {
        bool ogg;
        unsigned max_framesize, max_blocksize, channels, bits;
        uint32_t ready;
    };
    const Case cases[] = {
        {false, 5000, 4096, 2, 16, 5000},
        {true, 5000, 4096, 2, 16, 5000 + 8192 + 65307},
        {false, 0, 4096, 2, 16, 18 + 2 * (5 + 4096 * 17 / 8)},
        {true, 0, 1152, 1, 8, 18 + (5 + 1152 * 9 / 8) + 8192 + 65307},
        {false, 0, 0, 8, 32, 1u << 20},
        {true, 0, 65535, 8, 24, 1u << 20},
    };
    for (const Case &c : cases) {
        FlacStream stream{};
        stream.is_ogg = c.ogg ? 1 : 0;
        stream.info.max_framesize = c.max_framesize;
        stream.info.max_blocksize = c.max_blocksize;
        stream.info.channels = c.channels;
        stream.info.bits_per_sample = c.bits;
        EXPECT_EQ(c.ready, FlacReadyBytes(&stream))
            << (c.ogg ? "Ogg" : "native") << " max_framesize " << c.max_framesize << " block " << c.max_blocksize
            << " channels " << c.channels << " bits " << c.bits;
    }
}

constexpr uint64_t k2To32 = uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Answers, ReadableEnd,
    ::testing::Values(
        // The true end: the last frames are never a whole largest frame away,
        // and the readable end stands still there.
        ReadableCase{"TrueEndPlaysTheTail", false, nullptr, true},
        ReadableCase{"MaxFramesizeZeroPlaysTheTail", true, nullptr, true},
        ReadableCase{"MaxFramesizeZeroLargestPossibleFrameAhead", true, [](uint64_t p, uint64_t m) { return p + m; },
                     true},
        // A host that never keeps a whole frame ahead (its readable end moves
        // only as it is read from) still plays every byte.
        ReadableCase{"MaxFramesizeZeroOneByteShort", true, [](uint64_t p, uint64_t m) { return p + m - 1; }, true},
        ReadableCase{"WholeFrameAhead", false, [](uint64_t p, uint64_t m) { return p + m; }, true},
        ReadableCase{"OneByteShortOfAFrame", false, [](uint64_t p, uint64_t m) { return p + m - 1; }, true},
        // Low 32 bits one below the position's: the 32-bit difference wraps.
        ReadableCase{"LowBitsWrapBelowPosition", false, [](uint64_t p, uint64_t) { return p - 1 + k2To32; }, true},
        ReadableCase{"LowBitsWrapThreeTimesUp", false, [](uint64_t p, uint64_t) { return p - 1 + 3 * k2To32; }, true}),
    [](const ::testing::TestParamInfo<ReadableCase> &p) { return std::string(p.param.name); });

// ---- passes that would not end by themselves -----------------------------------------

// A fault is armed after the first part has played. The stream must end with
// the end flag and the exact length, and what it delivered must be the
// expected output with at most a stretch in it lost: a prefix of it, then
// silence (libFLAC gives a damaged frame as silence), then a suffix of it.
void ExpectEndsWithSplice(const Opened &o, const Bytes &out, const Bytes &expected, size_t prefix)
{
    EXPECT_TRUE(zevo_stream_ended(o.handle));
    EXPECT_EQ(zevo_stream_length(o.handle, POS_BYTES), out.size());
    EXPECT_EQ(out.size() % kFrameBytes, 0u);
    const size_t head = fixtures::CommonPrefix(out, expected);
    const size_t tail = fixtures::CommonSuffix(out, expected);
    EXPECT_GE(head, prefix);
    if (head + tail < out.size()) {
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(head), out.end() - static_cast<long>(tail),
                                [](uint8_t b) { return b == 0; }))
            << "delivered bytes " << head << " to " << out.size() - tail
            << " are neither the expected output nor silence";
    }
}

void PrintTo(ReadFault fault, std::ostream *os)
{
    *os << (fault == ReadFault::AbortOnce ? "abort once" : fault == ReadFault::AbortAlways ? "abort always" : "none");
}

class AbortedRead : public ::testing::TestWithParam<std::tuple<bool, ReadFault>> {
protected:
    void TearDown() override { readFault = ReadFault::None; }
};

// A read callback that aborts leaves libFLAC in ABORTED; whether the abort
// stays or passes, the stream ends with its exact length.
TEST_P(AbortedRead, StreamEndsWithExactLength)
{
    const bool ogg = std::get<0>(GetParam());
    const Fixture f = MakeFixture(20 * 1152, 1152, ogg);
    Opened o;
    OpenMemory(o, f.file);
    ASSERT_TRUE(o.ok());

    Bytes out;
    ASSERT_EQ(ReadOnce(o.handle, f.expected.size() / 3, out), f.expected.size() / 3);
    abortedReads = 0;
    readFault = std::get<1>(GetParam());
    const Bytes rest = fixtures::ReadAll(o.handle);
    out.insert(out.end(), rest.begin(), rest.end());

    EXPECT_GT(abortedReads.load(), 0u);
    ExpectEndsWithSplice(o, out, f.expected, f.expected.size() / 3);
    if (std::get<1>(GetParam()) == ReadFault::AbortAlways) {
        EXPECT_LT(out.size(), f.expected.size());
    }

    // And it stays ended.
    uint8_t buffer[64];
    EXPECT_EQ(FlacStreamProc(o.handle, buffer, sizeof buffer, o.record), STREAMPROC_END);
    EXPECT_EQ(zevo_stream_length(o.handle, POS_BYTES), out.size());
}

INSTANTIATE_TEST_SUITE_P(Faults, AbortedRead,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(ReadFault::AbortOnce, ReadFault::AbortAlways)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, ReadFault>> &p) {
                             return std::string(Container(std::get<0>(p.param))) +
                                    (std::get<1>(p.param) == ReadFault::AbortOnce ? "AbortOnce" : "AbortAlways");
                         });

// Every decode fails inside a frame, after each flush, while the source stays
// where it is: nothing will change, so after FLAC_STUCK_RETRIES such failures
// the stream ends, with its exact length, instead of trying for ever.
TEST(StuckDecoder, FailingAfterEveryFlushWithoutTheSourceMovingEnds)
{
    const Fixture f = MakeFixture(10 * 1152, 1152, false);
    Opened o;
    OpenMemory(o, f.file);
    ASSERT_TRUE(o.ok());
    Bytes out;
    ASSERT_EQ(ReadOnce(o.handle, 3 * 1152 * kFrameBytes, out), 3 * 1152 * kFrameBytes);

    const Bytes frames = fixtures::Split(f.file).frames;
    frameStart.assign(frames.begin(), frames.begin() + 24);
    faultyReads = 0;
    abortedReads = 0;
    readFault = ReadFault::StartThenAbort;
    const uint64_t position = o.Position();
    const Bytes rest = fixtures::ReadAll(o.handle);
    readFault = ReadFault::None;
    out.insert(out.end(), rest.begin(), rest.end());

    EXPECT_EQ(abortedReads.load(), FLAC_STUCK_RETRIES);
    EXPECT_EQ(o.Position(), position);
    EXPECT_TRUE(zevo_stream_ended(o.handle));
    EXPECT_EQ(zevo_stream_length(o.handle, POS_BYTES), out.size());
    EXPECT_EQ(fixtures::CommonPrefix(out, f.expected), out.size());
    EXPECT_GE(out.size(), 3 * 1152 * kFrameBytes);
}

// Ogg pages damaged in the middle of the stream: a page whose body is garbage
// (its checksum fails) or pages of another logical stream. The stream plays
// what libFLAC's own decode of the same bytes gives, the silence it fills a
// lost page with included, and ends with its exact length.
class DamagedOgg : public ::testing::TestWithParam<const char *> {};

TEST_P(DamagedOgg, PlaysOnAndEndsWithExactLength)
{
    Fixture f = MakeFixture(60 * 1152, 1152, true);
    const std::vector<size_t> pages = fixtures::OggPageOffsets(f.file);
    ASSERT_GE(pages.size(), 8u);
    const size_t middle = pages[pages.size() / 2];
    const std::string kind = GetParam();
    if (kind == std::string("GarbageBody")) {
        const size_t body = middle + 27 + f.file[middle + 26];
        for (size_t i = body; i < body + 40; i++)
            f.file[i] = static_cast<uint8_t>(f.file[i] ^ 0x5A);
    } else {
        // Serial number (bytes 14..17) of every page from the middle on; the
        // checksum no longer matches either, as it covers the serial.
        for (size_t p = pages.size() / 2; p < pages.size(); p++)
            f.file[pages[p] + 14] = static_cast<uint8_t>(f.file[pages[p] + 14] ^ 0x01);
    }
    Opened o;
    OpenMemory(o, f.file);
    ASSERT_TRUE(o.ok());
    const Bytes out = fixtures::ReadAll(o.handle);
    ExpectEndsWithSplice(o, out, f.expected, 0);
    EXPECT_GT(fixtures::CommonPrefix(out, f.expected), 0u);
    const Bytes libflac = fixtures::As16Bit(fixtures::DecodeWithLibflac(f.file).samples, 16);
    EXPECT_EQ(out, libflac) << fixtures::FirstDifference(out, libflac);
}

INSTANTIATE_TEST_SUITE_P(Pages, DamagedOgg, ::testing::Values("GarbageBody", "OtherSerial"),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

// A native file cut inside a frame: the frames before it play, the cut one is
// not delivered, and the stream ends with the exact length.
TEST(Truncated, NativeCutInsideAFrameDeliversTheWholeFramesBefore)
{
    const Fixture f = MakeFixture(8 * 4096, 4096, false);
    const fixtures::LibflacView view = fixtures::ViewWithLibflac(f.file);
    ASSERT_EQ(view.frame_ends.size(), 8u);
    for (size_t cut_frame : {size_t{0}, size_t{3}, size_t{7}}) {
        SCOPED_TRACE("cut inside frame " + std::to_string(cut_frame));
        const uint64_t start = cut_frame ? view.frame_ends[cut_frame - 1] : FramesStart(f.file);
        const uint64_t cut = (start + view.frame_ends[cut_frame]) / 2;
        Opened o;
        lastRecord = nullptr;
        o.handle = ZEVO_FLAC_StreamCreateFile(1, f.file.data(), 0, cut, 0);
        o.record = lastRecord;
        ASSERT_TRUE(o.ok()) << "error " << zevo_error();
        const Bytes out = fixtures::ReadAll(o.handle);
        EXPECT_TRUE(zevo_stream_ended(o.handle));
        const Bytes want(f.expected.begin(), f.expected.begin() + static_cast<long>(cut_frame * 4096 * kFrameBytes));
        EXPECT_EQ(out, want) << fixtures::FirstDifference(out, want);
        EXPECT_EQ(zevo_stream_length(o.handle, POS_BYTES), out.size());
    }
}

// A source that stops delivering mid-stream while saying it is not exhausted
// is taken as ended once it has delivered nothing for FLAC_STALL_LIMIT_MS:
// one read returns the frames before the stall with the end flag, within the
// limit and a little more.
struct StallCase {
    const char *name;
    bool ogg;
    bool at_frame_boundary; // the source stops at the end of a frame, or inside one
};

void PrintTo(const StallCase &c, std::ostream *os)
{
    *os << c.name;
}

class Stall : public ::testing::TestWithParam<StallCase> {};

TEST_P(Stall, EndsWithinTheStallLimit)
{
    const StallCase &c = GetParam();
    // Ogg pages hold several frames: shorter frames give more pages.
    const Fixture f = c.ogg ? MakeFixture(30 * 1152, 1152, true) : MakeFixture(8 * 4096, 4096, false);
    // Native: stop after frame 4 or inside frame 5. Ogg (whose frames libFLAC
    // does not place): stop at the start of a page in the middle or inside it.
    uint64_t stop = 0;
    if (c.ogg) {
        const std::vector<size_t> pages = fixtures::OggPageOffsets(f.file);
        ASSERT_GE(pages.size(), 6u);
        const size_t p = pages.size() / 2;
        stop = c.at_frame_boundary ? pages[p] : (pages[p] + pages[p + 1]) / 2;
    } else {
        const fixtures::LibflacView view = fixtures::ViewWithLibflac(f.file);
        ASSERT_EQ(view.frame_ends.size(), 8u);
        stop = c.at_frame_boundary ? view.frame_ends[3] : (view.frame_ends[3] + view.frame_ends[4]) / 2;
    }

    fixtures::ScriptedSource source;
    source.data = f.file;
    source.never_ends = true;
    source.arrived = stop;
    Opened o;
    OpenUser(o, source, fixtures::ScriptedSource::procs, FILE_SYSTEM_NOBUFFER);
    ASSERT_TRUE(o.ok()) << "error " << zevo_error();

    Bytes out;
    const auto start = std::chrono::steady_clock::now();
    ReadOnce(o.handle, f.expected.size(), out);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(zevo_stream_ended(o.handle));
    EXPECT_GE(elapsed, FLAC_STALL_LIMIT_MS - FLAC_STALL_PAUSE_MS);
    EXPECT_LE(elapsed, FLAC_STALL_LIMIT_MS + 1000) << "the stall was waited out more than once";
    EXPECT_EQ(zevo_stream_length(o.handle, POS_BYTES), out.size());
    // What arrived before the stall plays, and nothing else.
    EXPECT_EQ(fixtures::CommonPrefix(out, f.expected), out.size());
    if (c.ogg) {
        EXPECT_GT(out.size(), 0u);
        EXPECT_LT(out.size(), f.expected.size());
    } else {
        EXPECT_EQ(out.size(), size_t{4} * 4096 * kFrameBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, Stall,
                         ::testing::Values(StallCase{"NativeAtFrameEnd", false, true},
                                           StallCase{"NativeInsideFrame", false, false},
                                           StallCase{"OggAtFrameEnd", true, true},
                                           StallCase{"OggInsideFrame", true, false}),
                         [](const ::testing::TestParamInfo<StallCase> &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest, ::testing::Bool(), ContainerName);

} // namespace
