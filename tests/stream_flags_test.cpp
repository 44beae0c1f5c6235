// What a new stream tells the host: its flag word, the bytes of one sample
// frame (seen through the length query), its type and depth, and the byte rate
// announced to sources that want one.
#include "fixtures.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

// The caller's bits that reach the stream; 0x1 (8-bit samples) and 0x100000
// (live stream) are not among them: the plugin decides those itself.
constexpr uint32_t kCallerBits = 0x3F24019Cu;

// The seed is derived from channels and depth, so each form gets its own signal, while cases of
// one form share it. With `total` false, STREAMINFO records no sample count, which the tests below
// use to get a length of 0 and the fallback byte rate.
Bytes Fixture(unsigned rate, unsigned channels, unsigned bits, unsigned frames, bool total = true, bool ogg = false)
{
    fixtures::Encoding e;
    e.rate = rate;
    e.channels = channels;
    e.bits = bits;
    e.blocksize = 1024;
    e.level = 0;
    e.total_samples = total;
    e.ogg = ogg;
    e.comments = {"A=1"};
    return fixtures::Encode(fixtures::Signal(frames, channels, bits, channels * 100 + bits), e);
}

// A stream over a scripted source that owns its source.
struct UserStream {
    // Held on the heap because the creator is given its address as the callbacks' user data. The
    // destructor body runs before members are destroyed, so the source is still there while the
    // stream is being freed. The unique_ptr also rules out copies, which would free one handle
    // twice.
    std::unique_ptr<fixtures::ScriptedSource> source = std::make_unique<fixtures::ScriptedSource>();
    StreamHandle handle = 0;
    UserStream(const Bytes &bytes, uint32_t flags, uint32_t source_flags = 0,
               const ZevoFileProcs *procs = &fixtures::ScriptedSource::procs)
    {
        // Both fields must be set before the create call, since creation already reads the source
        // and asks for its flags.
        source->data = bytes;
        source->flags = source_flags;
        handle = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, flags, procs, source.get());
    }
    ~UserStream()
    {
        // A refused creation leaves the handle 0, and then there is no stream to free.
        if (handle)
            zevo_stream_free(handle);
    }
    HostStreamInfo Info() const
    {
        HostStreamInfo info{};
        // ASSERT_TRUE works only in functions returning void, so a failed query is recorded here
        // and the test goes on with `info`, which starts zeroed.
        EXPECT_TRUE(zevo_stream_info(handle, &info));
        return info;
    }
};

// ---- The flag word -------------------------------------------------------------

struct FlagCase {
    uint32_t caller;
    // The word the scripted source reports as its own flags, as opposed to the one passed to the
    // creator.
    uint32_t source;
    unsigned bits;
};

class FlagWord : public testing::TestWithParam<FlagCase> {};

TEST_P(FlagWord, CallerBitsMaskedAndTheRestTakenFromSourceAndDepth)
{
    const FlagCase c = GetParam();
    // Static, so the two images are encoded once and shared by the whole set of cases.
    static const Bytes eight = Fixture(8000, 1, 8, 3000), sixteen = Fixture(44100, 2, 16, 3000);
    UserStream s(c.bits == 8 ? eight : sixteen, c.caller, c.source);
    ASSERT_NE(s.handle, 0u) << zevo_error();
    // Caller 0x00100101 over a plain 16-bit source keeps just 0x100: the mask drops 0x1 and
    // 0x100000. Those two can come back only from the depth and from the source. FILE_FLAG_RATE in
    // the source's word must not show up in the stream's.
    const uint32_t expected =
        (c.caller & kCallerBits) | (c.source & FILE_FLAG_STREAM) | (c.bits == 8 ? FLAG_8BIT_SAMPLES : 0u);
    EXPECT_EQ(s.Info().flags, expected) << std::hex << "caller " << c.caller << " source " << c.source;

    // The output form follows from the word: float when asked, else 8-bit for
    // 8-bit sources, else 16-bit.
    const unsigned channels = c.bits == 8 ? 1 : 2;
    const unsigned sample = (c.caller & FLAG_FLOAT_SAMPLES) ? 4 : c.bits == 8 ? 1 : 2;
    // For 3000 frames, 16-bit stereo gives 12000 bytes and its float form 24000; 8-bit mono gives
    // 3000 and its float form 12000.
    EXPECT_EQ(zevo_stream_length(s.handle, POS_BYTES), uint64_t{3000} * channels * sample);
}

// Crosses 12 caller words with 6 source words at both depths, 144 cases, so that a bit leaking
// from one word into the other shows whatever the rest holds.
std::vector<FlagCase> FlagCases()
{
    const uint32_t callers[] = {0u,          0xFFFFFFFFu, FLAG_8BIT_SAMPLES, FILE_FLAG_STREAM, FLAG_FLOAT_SAMPLES,
                                kCallerBits, ~kCallerBits, 0x80000000u,      0x00200004u,      0x101u,
                                0x00100101u, 0x0F000010u};
    const uint32_t sources[] = {0u, FILE_FLAG_STREAM, FILE_FLAG_RATE, FILE_FLAG_STREAM | FILE_FLAG_RATE, 0xFFFFFFFFu,
                                ~FILE_FLAG_STREAM};
    std::vector<FlagCase> cases;
    for (unsigned bits : {8u, 16u})
        for (uint32_t caller : callers)
            for (uint32_t source : sources)
                cases.push_back({caller, source, bits});
    return cases;
}

// GoogleTest wants unique names of letters, digits and underscores. The name is made of the case's
// values alone, so a word listed twice above would collide.
std::string FlagCaseName(const testing::TestParamInfo<FlagCase> &p)
{
    char name[64];
    std::snprintf(name, sizeof name, "caller%08X_source%08X_%ubit", p.param.caller, p.param.source, p.param.bits);
    return std::string(name);
}

INSTANTIATE_TEST_SUITE_P(Words, FlagWord, testing::ValuesIn(FlagCases()), FlagCaseName);

// Files and URLs are no live streams whatever the caller says.
TEST(FlagWordOfFiles, CallerLiveStreamBitIsDropped)
{
    const std::string path = fixtures::TempDir() + "/live.flac";
    fixtures::WriteFile(path, Fixture(44100, 2, 16, 2000));
    const std::string url = "file://" + path;
    for (int route = 0; route < 2; route++) {
        // The caller sets every bit on both routes. The fixture is 16-bit, so neither the depth
        // nor the source adds anything and exactly the mask must remain.
        const StreamHandle h = route == 0 ? ZEVO_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, 0xFFFFFFFFu)
                                          : ZEVO_FLAC_StreamCreateURL(url.c_str(), 0, 0xFFFFFFFFu);
        ASSERT_NE(h, 0u);
        HostStreamInfo info{};
        ASSERT_TRUE(zevo_stream_info(h, &info));
        EXPECT_EQ(info.flags, kCallerBits) << std::hex << info.flags;
        zevo_stream_free(h);
    }
}

// ---- Frame bytes, type and depth -----------------------------------------------

struct FormCase {
    unsigned channels, bits;
    bool as_float, ogg;
};

class OutputForm : public testing::TestWithParam<FormCase> {};

TEST_P(OutputForm, FrameBytesTypeAndDepth)
{
    const FormCase c = GetParam();
    constexpr unsigned frames = 2500;
    UserStream s(Fixture(44100, c.channels, c.bits, frames, true, c.ogg), c.as_float ? FLAG_FLOAT_SAMPLES : 0u);
    ASSERT_NE(s.handle, 0u) << zevo_error();
    const HostStreamInfo info = s.Info();
    EXPECT_EQ(info.type, c.ogg ? 0x10901u : 0x10900u);
    EXPECT_EQ(info.depth, c.bits) << "the encoded depth, whatever the output form";
    EXPECT_EQ(info.channels, c.channels);
    // The flag follows the encoded depth, so it stays set on an 8-bit stream that delivers float;
    // sample size cannot be told from this flag alone.
    EXPECT_EQ(info.flags & FLAG_8BIT_SAMPLES, c.bits == 8 ? FLAG_8BIT_SAMPLES : 0u);

    // Depths of 12, 16 and 24 bits all come out as 2 bytes unless float is asked for: 2500 frames
    // of 6 channels at 24 bits make 30000 bytes, or 60000 as float.
    const unsigned sample = c.as_float ? 4 : c.bits == 8 ? 1 : 2;
    const uint64_t length = zevo_stream_length(s.handle, POS_BYTES);
    EXPECT_EQ(zevo_error(), ERR_NONE);
    EXPECT_EQ(length, uint64_t{frames} * c.channels * sample);
    // What it announces is what it delivers.
    EXPECT_EQ(fixtures::ReadAll(s.handle).size(), length);
}

// Native files cover every channel count from 1 to 8 at four depths, 64 cases; Ogg adds four
// stereo ones.
std::vector<FormCase> FormCases()
{
    std::vector<FormCase> cases;
    for (unsigned channels = 1; channels <= 8; channels++)
        for (unsigned bits : {8u, 12u, 16u, 24u})
            for (bool as_float : {false, true})
                cases.push_back({channels, bits, as_float, false});
    for (unsigned bits : {8u, 24u})
        for (bool as_float : {false, true})
            cases.push_back({2, bits, as_float, true});
    return cases;
}

std::string FormCaseName(const testing::TestParamInfo<FormCase> &p)
{
    return std::to_string(p.param.channels) + "ch_" + std::to_string(p.param.bits) + "bit" +
           (p.param.as_float ? "_float" : "") + (p.param.ogg ? "_ogg" : "");
}

INSTANTIATE_TEST_SUITE_P(Forms, OutputForm, testing::ValuesIn(FormCases()), FormCaseName);

// ---- Length query modes --------------------------------------------------------

TEST(LengthQuery, OnlyByteLengthIsOffered)
{
    UserStream s(Fixture(44100, 2, 16, 4000), 0);
    ASSERT_NE(s.handle, 0u);
    EXPECT_EQ(zevo_stream_length(s.handle, POS_BYTES), 4000u * 4u);
    EXPECT_EQ(zevo_error(), ERR_NONE);
    // Failure is UINT64_MAX with an error set, which keeps it apart from 0, the answer for a
    // length that is not known.
    for (uint32_t mode : {1u, 2u, 3u, 0x100u, 0x10000u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(zevo_stream_length(s.handle, mode), UINT64_MAX) << std::hex << mode;
        EXPECT_EQ(zevo_error(), ERR_MODE_UNAVAILABLE) << std::hex << mode;
    }
    // A failed query leaves nothing behind.
    EXPECT_EQ(zevo_stream_length(s.handle, POS_BYTES), 4000u * 4u);
    EXPECT_EQ(zevo_error(), ERR_NONE);
}

TEST(LengthQuery, WithoutTotalSamplesTheLengthIsZeroUntilTheEnd)
{
    UserStream s(Fixture(44100, 2, 16, 4000, false), 0);
    ASSERT_NE(s.handle, 0u);
    // Asked before anything is read: 0 with ERR_NONE means the total is unknown, not that the
    // query failed.
    EXPECT_EQ(zevo_stream_length(s.handle, POS_BYTES), 0u);
    EXPECT_EQ(zevo_error(), ERR_NONE);
}

TEST(TagQuery, KindsOtherThanCommentsAndVendorAreNull)
{
    UserStream s(Fixture(44100, 2, 16, 1000), 0);
    ASSERT_NE(s.handle, 0u);
    // Both offered kinds are checked first, so a null further down means the kind was refused, not
    // that the stream has no tags. The fixture's "A=1" provides the comment.
    ASSERT_NE(zevo_stream_tags(s.handle, TAGS_VORBIS), nullptr);
    ASSERT_NE(zevo_stream_tags(s.handle, TAGS_VENDOR), nullptr);
    for (uint32_t kind : {0u, 1u, 3u, 8u, 10u, 0x102u, 0x109u, 0x10002u, 0xFFFFFFFFu})
        EXPECT_EQ(zevo_stream_tags(s.handle, kind), nullptr) << std::hex << kind;
}

// ---- Announced byte rate ---------------------------------------------------------

struct RateCase {
    const char *name;
    unsigned rate, channels, bits, frames;
    bool total;
    // False swaps in a length callback that answers 0, which counts as size unknown.
    bool size_known;
};

uint64_t ZeroLength(void *)
{
    return 0;
}

class AnnouncedRate : public testing::TestWithParam<RateCase> {};

TEST_P(AnnouncedRate, SizeOverWholeSecondsOrHalfTheDecodedRate)
{
    const RateCase c = GetParam();
    const Bytes bytes = Fixture(c.rate, c.channels, c.bits, c.frames, c.total);
    // Whole seconds, rounded down: 110250 frames at 44100 give 2 and 31999 at 8000 give 3. 44099
    // at 44100 give 0, which must take the fallback, as the size cannot be divided by it.
    const uint64_t seconds = c.frames / c.rate;
    // The fallback is half the decoded bytes per second. Multiplying before dividing by 16 matters
    // for 12 bits: 48000 x 1 x 12 / 16 is 36000, whereas 12 / 16 alone would be 0. Six channels of
    // 24 bits at 96000 give 864000.
    const uint32_t expected = c.total && seconds != 0 && c.size_known
                                  ? static_cast<uint32_t>(bytes.size() / seconds)
                                  : c.rate * c.channels * c.bits / 16;

    // A copy, so the shared table stays as it is for other tests. It is declared ahead of the
    // streams that use it and so outlives them.
    ZevoFileProcs unknown_size = fixtures::ScriptedSource::procs;
    unknown_size.length = ZeroLength;
    UserStream s(bytes, 0, FILE_FLAG_RATE, c.size_known ? &fixtures::ScriptedSource::procs : &unknown_size);
    ASSERT_NE(s.handle, 0u) << zevo_error();
    EXPECT_EQ(zevo_stream_announced_rate(s.handle), expected);

    // A file on disk has a size, so the unknown-size case cannot be set up this way.
    if (c.size_known) {
        // A file:// URL opens a source that wants the rate too.
        const std::string path = fixtures::TempDir() + "/rate.flac";
        fixtures::WriteFile(path, bytes);
        const StreamHandle h = ZEVO_FLAC_StreamCreateURL(("file://" + path).c_str(), 0, 0);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(zevo_stream_announced_rate(h), expected);
        zevo_stream_free(h);
    }

    // Over a source the host opened, through the entry's routine: the source
    // itself carries the announcement.
    fixtures::ScriptedSource opened_source;
    opened_source.data = bytes;
    opened_source.flags = FILE_FLAG_RATE;
    HostFile file = _.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0,
                                   c.size_known ? &fixtures::ScriptedSource::procs : &unknown_size, &opened_source, 1);
    ASSERT_NE(file, nullptr);
    // The entry returns an untyped const pointer; constness has to be cast away before it can be
    // turned into a function pointer.
    auto *routine = reinterpret_cast<PluginCreateProc *>(const_cast<void *>(ZEVOplugin(PLUGIN_QUERY_CREATE)));
    const StreamHandle routed = routine(file, 0);
    ASSERT_NE(routed, 0u);
    // The file is asked here, not the stream handle as above, and before the stream over it is
    // freed.
    EXPECT_EQ(zevo_file_announced_rate(file), expected);
    zevo_stream_free(routed);

    // Sources that do not ask are told nothing.
    UserStream quiet(bytes, 0, 0);
    ASSERT_NE(quiet.handle, 0u);
    EXPECT_EQ(zevo_stream_announced_rate(quiet.handle), 0u);
}

// The rows sit on both sides of each condition: 44100 frames are exactly one second and divide by
// 1, one frame fewer falls back to 88200, and a missing total or size falls back even for a longer
// stream.
const RateCase kRateCases[] = {
    {"TwoAndAHalfSeconds", 44100, 2, 16, 110250, true, true},
    {"ExactlyOneSecond", 44100, 2, 16, 44100, true, true},
    {"JustUnderFourSeconds", 8000, 1, 16, 31999, true, true},
    {"NoTotalSamples", 44100, 2, 16, 110250, false, true},
    {"UnderOneSecond", 44100, 2, 16, 44099, true, true},
    {"UnknownSize", 44100, 2, 16, 110250, true, false},
    {"UnderOneSecond8BitMono", 8000, 1, 8, 4000, true, true},
    {"UnderOneSecond24Bit6Channels", 96000, 6, 24, 20000, true, true},
    {"NoTotal12BitMono", 48000, 1, 12, 50000, false, true},
};

INSTANTIATE_TEST_SUITE_P(Sources, AnnouncedRate, testing::ValuesIn(kRateCases),
                         [](const testing::TestParamInfo<RateCase> &p) { return std::string(p.param.name); });

// The fallback for the most common stream, worked out by hand.
TEST(AnnouncedRateFallback, CdAudioGives88200)
{
    // 4410 frames are a tenth of a second, so the whole seconds are 0 and the fallback applies:
    // 44100 x 2 x 16 / 16. The literal checks the plugin without relying on the formula in the
    // test above.
    UserStream s(Fixture(44100, 2, 16, 4410), 0, FILE_FLAG_RATE);
    ASSERT_NE(s.handle, 0u);
    EXPECT_EQ(zevo_stream_announced_rate(s.handle), 88200u);
}

} // namespace
