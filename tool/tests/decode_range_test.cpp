// zevoflac decode over part of a stream (--start, --end, --frames), and over
// streams whose length is not what STREAMINFO announced.

#include "decode_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kSampleFrames = 882000; // the bundled samples: 20 s of 16-bit stereo at 44.1 kHz

struct RangeCase {
    const char *name;
    std::vector<std::string> options;
    uint64_t first_frame; // what the range selects of the reference
    uint64_t frame_count;
    Target target;
};
void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

using RangeParam = std::tuple<const char *, RangeCase>;

class DecodeRange : public ::testing::TestWithParam<RangeParam> {};

TEST_P(DecodeRange, IsSampleExact) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const auto &[name, c] = GetParam();
    const std::string input = sample_path(name);
    TempDir dir;
    const Decoded decoded = decode(input, c.target, dir, c.options);
    ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
    EXPECT_EQ(decoded.run.err, "");
    std::string data;
    ASSERT_TRUE(samples_of(decoded, c.target, data));
    EXPECT_TRUE(same_bytes(data, flac_reference(input).substr(c.first_frame * 4, c.frame_count * 4)));
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, DecodeRange,
    ::testing::Combine(
        ::testing::Values("sample.flac", "sample.oga"),
        ::testing::Values(
            RangeCase{"FirstFrames", {"--frames", "1000"}, 0, 1000, Target::RawPipe},
            RangeCase{"FramesAcrossChunks", {"--frames", "16385"}, 0, 16385, Target::RawFile},
            RangeCase{"NoFrames", {"--frames", "0"}, 0, 0, Target::RawPipe},
            RangeCase{"FramesPastTheEnd", {"--frames", "10000000"}, 0, kSampleFrames, Target::RawPipe},
            RangeCase{"FramesAsWavOnAPipe", {"--frames", "4097"}, 0, 4097, Target::WavPipe},
            RangeCase{"StartAtZero", {"--start", "0"}, 0, kSampleFrames, Target::RawPipe},
            RangeCase{"StartInsideAFrame", {"--start", "12345", "--frames", "777"}, 12345, 777, Target::RawPipe},
            RangeCase{"StartAtSeconds", {"--start", "0.5s"}, 22050, kSampleFrames - 22050, Target::RawPipe},
            RangeCase{"StartRoundsDown", {"--start", "19.99999s"}, 881999, 1, Target::RawPipe},
            RangeCase{"StartAtTheLastFrame", {"--start", "881999"}, 881999, 1, Target::RawFile},
            RangeCase{"StartAtAClockTime", {"--start", "0:10.5"}, 463050, kSampleFrames - 463050, Target::RawPipe},
            RangeCase{"StartWithHours", {"--start", "0:00:19.000"}, 837900, kSampleFrames - 837900, Target::WavFile},
            RangeCase{"EndAsAFrame", {"--end", "1000"}, 0, 1000, Target::RawPipe},
            RangeCase{"StartAndEndAsTimes", {"--start", "1s", "--end", "0:02"}, 44100, 44100, Target::WavPipe},
            RangeCase{"EndPastTheEnd", {"--start", "19s", "--end", "25s"}, 837900, 44100, Target::WavFile},
            RangeCase{"StartAndFramesAsWavOnAPipe", {"--start", "300000", "--frames", "50000"}, 300000, 50000,
                      Target::WavPipe},
            RangeCase{"StartAndFramesAsWavFile", {"--start", "10s", "--frames", "44100"}, 441000, 44100,
                      Target::WavFile},
            // A leading "-" counts back from the end, as flac --until=-N.
            RangeCase{"EndFromTheEnd", {"--end", "-1s"}, 0, kSampleFrames - 44100, Target::WavFile},
            RangeCase{"StartAndEndFromTheEnd", {"--start", "19s", "--end=-0:00.5"}, 837900, 22050, Target::RawPipe},
            RangeCase{"EndFromTheEndAsFrames", {"--end", "-100"}, 0, kSampleFrames - 100, Target::WavPipe})),
    [](const ::testing::TestParamInfo<RangeParam> &param) {
        return std::string(std::string(std::get<0>(param.param)) == "sample.flac" ? "Native" : "Ogg") +
               std::get<1>(param.param).name;
    });

// Ranges that select nothing: refused before any output exists, the start
// past the end naming the stream's length. An end not after the start is a
// command line that cannot be used (status 2): said at once when both are
// frames or both times, else for each input once its rate and length are
// known.
struct RefusedRange {
    const char *name;
    std::vector<std::string> options;
    int status;
    const char *message; // after "INPUT: ", or the whole of standard error when it starts with "zevoflac: "
};
void PrintTo(const RefusedRange &c, std::ostream *os) { *os << c.name; }

class DecodeRangeRefused : public ::testing::TestWithParam<RefusedRange> {};

TEST_P(DecodeRangeRefused, SaysWhyAndWritesNothing) {
    const RefusedRange &c = GetParam();
    TempDir dir;
    const std::string input = sample_path("sample.flac");
    const Decoded decoded = decode(input, Target::WavFile, dir, c.options);
    EXPECT_EQ(decoded.run.status, c.status);
    const std::string message = c.message;
    EXPECT_EQ(decoded.run.err, message.rfind("zevoflac: ", 0) == 0 ? message : input + ": " + message + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRangeRefused,
    ::testing::Values(
        RefusedRange{"StartAtTheEnd", {"--start", "882000"}, 1,
                     "cannot start at frame 882000: past the end: the stream has 882000 frames (0:00:20.000)"},
        RefusedRange{"StartPastTheEnd", {"--start", "20.5s"}, 1,
                     "cannot start at frame 904050: past the end: the stream has 882000 frames (0:00:20.000)"},
        RefusedRange{"StartAsAClockTimePastTheEnd", {"--start", "1:00"}, 1,
                     "cannot start at frame 2646000: past the end: the stream has 882000 frames (0:00:20.000)"},
        RefusedRange{"EndAtTheStart", {"--start", "100", "--end", "100"}, 2,
                     "zevoflac: --end 100 is not after --start 100\nRun with --help for more information.\n"},
        RefusedRange{"EndBeforeTheStart", {"--start", "2s", "--end", "0:01"}, 2,
                     "zevoflac: --end 0:01 is not after --start 2s\nRun with --help for more information.\n"},
        RefusedRange{"EndAsATimeBeforeAFrame", {"--start", "44100", "--end", "0.5s"}, 2,
                     "the end, frame 22050, is not after the start, frame 44100"},
        RefusedRange{"EndFromTheEndAtTheStart", {"--start", "10s", "--end", "-10s"}, 2,
                     "the end, frame 441000, is not after the start, frame 441000"}),
    [](const ::testing::TestParamInfo<RefusedRange> &param) { return std::string(param.param.name); });

// A stream that does not announce its length (a file encoded to a pipe)
// cannot be moved in: a start is reached by reading forward to it, and the
// output is flac's from there.
TEST(DecodeRangeWithoutALength, ReadsForwardToTheStart) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    for (const bool ogg : {false, true}) {
        SCOPED_TRACE(ogg ? "Ogg" : "native");
        const std::string input = encode(dir, "pipe", Source{16, 2, 44100, 30000, ogg, false});
        const Decoded decoded = decode(input, Target::RawFile, dir, {"--start", "12345", "--frames", "10000"});
        ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
        EXPECT_EQ(decoded.run.err, "");
        EXPECT_TRUE(same_bytes(decoded.bytes, flac_reference(input).substr(12345 * 4, 10000 * 4)));
        // Past the end, found out only by reading there.
        const Decoded past = decode(input, Target::RawFile, dir, {"--start", "40000"});
        EXPECT_EQ(past.run.status, 1);
        EXPECT_EQ(past.run.err, input + ": the stream ended at frame 30000, before the start, frame 40000\n");
    }
}

// ---- Streams of another length than announced -----------------------------------

using CutCase = std::tuple<const char *, Target>;

class DecodeCutShort : public ::testing::TestWithParam<CutCase> {};

// A file cut short ends its stream before the length STREAMINFO announced:
// the output holds every frame the stream delivered, which are the
// reference's first frames; a WAV on a pipe, whose header already promised
// the full length, is filled up with silence; and the run fails, saying so.
TEST_P(DecodeCutShort, KeepsWhatWasDecodedAndFails) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const auto [name, target] = GetParam();
    TempDir dir;
    const std::string input = dir.file(std::string("cut-") + name);
    write_file(input, read_file(sample_path(name)).substr(0, 300000));
    const Decoded decoded = decode(input, target, dir);
    EXPECT_EQ(decoded.run.status, 1);
    EXPECT_THAT(decoded.run.err, HasSubstr(input + ": the stream ended at frame "));
    EXPECT_THAT(decoded.run.err, HasSubstr(", before its announced length of 882000 frames\n"));

    const std::string &whole = flac_reference(sample_path(name));
    std::string data;
    ASSERT_TRUE(samples_of(decoded, target, data));
    const size_t silent_from = target == Target::WavPipe ? data.find_last_not_of('\0') + 1 : data.size();
    const size_t delivered_bytes = silent_from - silent_from % 4;
    EXPECT_GT(delivered_bytes, 0u);
    EXPECT_LT(delivered_bytes, whole.size());
    EXPECT_TRUE(same_bytes(data.substr(0, delivered_bytes), whole.substr(0, delivered_bytes)));
    if (target == Target::WavPipe) {
        EXPECT_EQ(data.size(), whole.size());
        EXPECT_THAT(decoded.run.err, HasSubstr("filled up with silence to 882000 frames"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, DecodeCutShort,
    ::testing::Combine(::testing::Values("sample.flac", "sample.oga"),
                       ::testing::Values(Target::RawPipe, Target::WavFile, Target::WavPipe)),
    [](const ::testing::TestParamInfo<CutCase> &param) {
        return std::string(std::string(std::get<0>(param.param)) == "sample.flac" ? "Native" : "Ogg") +
               target_name(std::get<1>(param.param));
    });

// STREAMINFO announcing half the frames the file holds: like flac, the tool
// decodes them all and succeeds, with a warning; only a header sent ahead
// on a pipe, which can promise no more than the announced length, loses the
// rest, and that fails.
struct LongerCase {
    const char *name;
    Target target;
    int status;
    const char *said;
    uint64_t frames; // in the output
};
void PrintTo(const LongerCase &c, std::ostream *os) { *os << c.name; }

class DecodeLongerThanAnnounced : public ::testing::TestWithParam<LongerCase> {};

TEST_P(DecodeLongerThanAnnounced, KeepsEveryFrame) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const LongerCase &c = GetParam();
    TempDir dir;
    const std::string input = encode(dir, "input", Source{16, 2, 44100, 6000});
    const std::string reference = flac_wav(input).data;
    halve_total(input);
    const Decoded decoded = decode(input, c.target, dir);
    EXPECT_EQ(decoded.run.status, c.status);
    EXPECT_THAT(decoded.run.err, HasSubstr(c.said));
    std::string data;
    ASSERT_TRUE(samples_of(decoded, c.target, data));
    EXPECT_TRUE(same_bytes(data, reference.substr(0, c.frames * 4)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeLongerThanAnnounced,
    ::testing::Values(
        LongerCase{"WavFile", Target::WavFile, 0,
                   "warning: the stream went on past its announced length of 3000 frames, to 6000", 6000},
        LongerCase{"RawPipe", Target::RawPipe, 0, "warning: the stream went on past its announced length", 6000},
        LongerCase{"WavSeekableStdout", Target::WavSeekableStdout, 0, "warning: the stream went on past", 6000},
        LongerCase{"WavPipe", Target::WavPipe, 1, "ends at frame 3000, the length its header gave", 3000}),
    [](const ::testing::TestParamInfo<LongerCase> &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zevoflac::test
