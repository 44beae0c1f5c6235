// A file:// source, which asks for its byte rate to be announced: the
// announcement comes after the metadata pass, which may already have buffered
// the start of the audio, and the stream must still play every sample a local
// open of the same file plays. The rate announced is the file's size over its
// duration in whole seconds.
#include "decode_checks.h"
#include "fixtures.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace {

using fixtures::Bytes;

struct RateCase {
    const char *name;
    const char *sample; // a bundled sample in samples/, or null for the fixture
    bool ogg;           // the fixture as Ogg FLAC
    bool float_samples;
};

void PrintTo(const RateCase &c, std::ostream *os)
{
    *os << c.name;
}

// 7 s of 44100 Hz 16-bit stereo in blocks of 4096, written once per process.
std::string FixtureFile(bool ogg, bool float_samples, Bytes *expected)
{
    constexpr unsigned kFrames = 308700;
    const std::vector<int32_t> signal = fixtures::Signal(kFrames, 2, 16, 7);
    static const std::string dir = fixtures::TempDir();
    const std::string path = dir + (ogg ? "/seven.oga" : "/seven.flac");
    if (!std::filesystem::exists(path)) {
        fixtures::Encoding e;
        e.blocksize = 4096;
        e.ogg = ogg;
        fixtures::WriteFile(path, fixtures::Encode(signal, e));
    }
    *expected = fixtures::ExpectedOutput(signal, 16, float_samples);
    return path;
}

class RateSource : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateSource, PlaysEverySampleALocalOpenPlays)
{
    const RateCase &c = GetParam();
    Bytes fixture_output;
    std::string path;
    if (c.sample) {
        path = std::string(ZEVOFLAC_SAMPLES_DIR) + "/" + c.sample;
        if (!std::filesystem::exists(path))
            GTEST_SKIP() << path << " is not there";
    } else {
        path = FixtureFile(c.ogg, c.float_samples, &fixture_output);
    }
    path = std::filesystem::absolute(path).string();
    const uint32_t flags = c.float_samples ? FLAG_FLOAT_SAMPLES : 0u;

    const StreamHandle local = ZEVO_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, flags);
    ASSERT_NE(local, 0u) << "error " << zevo_error();
    const StreamHandle url = ZEVO_FLAC_StreamCreateURL(("file://" + path).c_str(), 0, flags);
    ASSERT_NE(url, 0u) << "error " << zevo_error();

    // Size over whole seconds, the duration from libFLAC's own reading of
    // STREAMINFO.
    const FLAC__StreamMetadata_StreamInfo info = fixtures::ViewWithLibflac(fixtures::ReadFile(path), true).info;
    ASSERT_GT(info.total_samples / info.sample_rate, 0u);
    const uint64_t size = std::filesystem::file_size(path);
    EXPECT_EQ(zevo_stream_announced_rate(url), size / (info.total_samples / info.sample_rate));
    EXPECT_EQ(zevo_stream_announced_rate(local), 0u);

    const Bytes from_local = fixtures::ReadAll(local);
    const Bytes from_url = fixtures::ReadAll(url);
    EXPECT_TRUE(zevo_stream_ended(local));
    EXPECT_TRUE(zevo_stream_ended(url));
    const uint64_t frame_bytes = uint64_t{info.channels} * (c.float_samples ? 4u : info.bits_per_sample == 8 ? 1u : 2u);
    EXPECT_EQ(from_local.size(), info.total_samples * frame_bytes);
    EXPECT_TRUE(from_url == from_local) << fixtures::FirstDifference(from_url, from_local);
    EXPECT_EQ(zevo_stream_length(url, POS_BYTES), from_url.size());
    if (!c.sample) {
        EXPECT_TRUE(from_url == fixture_output) << fixtures::FirstDifference(from_url, fixture_output);
    }

    zevo_stream_free(url);
    zevo_stream_free(local);
}

INSTANTIATE_TEST_SUITE_P(Files, RateSource,
                         ::testing::Values(RateCase{"SevenSecondsNative", nullptr, false, false},
                                           RateCase{"SevenSecondsOgg", nullptr, true, false},
                                           RateCase{"SevenSecondsNativeFloat", nullptr, false, true},
                                           RateCase{"SevenSecondsOggFloat", nullptr, true, true},
                                           RateCase{"BundledSampleNative", "sample.flac", false, false},
                                           RateCase{"BundledSampleOgg", "sample.oga", true, false}),
                         [](const ::testing::TestParamInfo<RateCase> &p) { return std::string(p.param.name); });

} // namespace
