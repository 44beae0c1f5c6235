// Conformance with decodes that did not come from this code: every file of the
// decoder testbench, as it is (native FLAC) and converted to Ogg FLAC by the
// `flac` tool, played through the creator in the integer form (16-bit, or
// 8-bit for 8-bit files) and in float, and compared byte for byte with the
// `flac` tool's own decode put into the same form. Stream information and the
// length before and at the end are checked against metaflac's answers.
#include "decode_checks.h"
#include "fixtures.h"
#include "reference.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

struct ConformanceCase {
    std::string path;   // the testbench file
    std::string number; // its number, the leading digits of its name
    bool ogg;           // play the Ogg FLAC conversion of it
    bool float_samples; // ask for float output
};

void PrintTo(const ConformanceCase &c, std::ostream *os)
{
    *os << std::filesystem::path(c.path).filename().string() << (c.ogg ? " as Ogg" : "")
        << (c.float_samples ? " in float" : "");
}

std::vector<ConformanceCase> Cases()
{
    std::vector<ConformanceCase> cases;
    for (const std::string &path : fixtures::TestbenchFiles()) {
        const std::string name = std::filesystem::path(path).filename().string();
        std::string number;
        for (char ch : name) {
            if (!std::isdigit(static_cast<unsigned char>(ch)))
                break;
            number += ch;
        }
        for (bool ogg : {false, true})
            for (bool float_samples : {false, true})
                cases.push_back({path, number.empty() ? name : number, ogg, float_samples});
    }
    return cases;
}

// Where the Ogg conversions are kept for the whole test run (and later runs):
// each test is a process of its own, and converting a file once is enough.
std::string OggCacheDir()
{
    const std::string dir = std::string(ZEVOFLAC_TEST_BIN_DIR) + "/../conformance-ogg";
    std::filesystem::create_directories(dir);
    return dir;
}

bool NewerThan(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_mtime >= sb.st_mtime && sa.st_size > 0;
}

// The Ogg FLAC conversion of a native file by the `flac` tool, made once.
// `flac` will not convert a FLAC file whose STREAMINFO has no total; such a
// file goes through its raw decode instead. Tests running side by side may
// convert the same file: each writes its own temporary file and renames it.
std::string OggCopy(const ConformanceCase &c, const fixtures::Reference &ref)
{
    const std::string target = OggCacheDir() + "/" + c.number + ".oga";
    if (NewerThan(target, c.path))
        return target;
    const std::string temporary = target + ".tmp" + std::to_string(getpid());
    const std::string raw = "--force-raw-format --endian=little --sign=signed";
    if (fixtures::Run("flac --ogg -s -f -o " + fixtures::Quote(temporary) + " " + fixtures::Quote(c.path) +
                      " 2>/dev/null") != 0 &&
        fixtures::Run("flac -d -s -c " + raw + " " + fixtures::Quote(c.path) + " 2>/dev/null | flac --ogg -s -f " + raw +
                      " --channels=" + std::to_string(ref.channels) + " --bps=" + std::to_string(ref.bits) +
                      " --sample-rate=" + std::to_string(ref.rate) + " -o " + fixtures::Quote(temporary) +
                      " - 2>/dev/null") != 0) {
        std::remove(temporary.c_str());
        return std::string();
    }
    std::filesystem::rename(temporary, target);
    return target;
}

class Conformance : public ::testing::TestWithParam<ConformanceCase> {};

TEST_P(Conformance, DecodesLikeTheReference)
{
    const ConformanceCase &c = GetParam();
    if (!fixtures::HaveProgram("flac") || !fixtures::HaveProgram("metaflac"))
        GTEST_SKIP() << "the flac and metaflac tools are needed for the reference decode";
    const fixtures::Reference ref = fixtures::ReferenceDecode(c.path);
    ASSERT_GT(ref.channels, 0u);
    ASSERT_EQ(ref.samples.size() % ref.channels, 0u);

    std::string path = c.path;
    uint64_t announced_samples = ref.total_samples;
    if (c.ogg) {
        path = OggCopy(c, ref);
        ASSERT_FALSE(path.empty()) << "flac could not convert " << c.path << " to Ogg FLAC";
        // The conversion's own STREAMINFO, as libFLAC reads it.
        announced_samples = fixtures::ViewWithLibflac(fixtures::ReadFile(path), true).info.total_samples;
    }

    const uint32_t flags = c.float_samples ? FLAG_FLOAT_SAMPLES : 0u;
    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, flags);
    ASSERT_NE(h, 0u) << "error " << zevo_error() << " opening " << path;

    HostStreamInfo info{};
    ASSERT_TRUE(zevo_stream_info(h, &info));
    EXPECT_EQ(info.rate, ref.rate);
    EXPECT_EQ(info.channels, ref.channels);
    EXPECT_EQ(info.depth, ref.bits);
    EXPECT_EQ(info.type, c.ogg ? STREAM_TYPE_FLAC_OGG : STREAM_TYPE_FLAC);

    const uint64_t frame_bytes = uint64_t{ref.channels} * (c.float_samples ? 4u : ref.bits == 8 ? 1u : 2u);
    const uint64_t length_before_end = announced_samples * frame_bytes;

    // Read in pieces, checking that the length stays the announced one (0
    // without a total) until the end.
    Bytes out;
    Bytes buffer(1u << 20);
    unsigned idle = 0;
    while (!zevo_stream_ended(h) && idle < 100) {
        ASSERT_EQ(zevo_stream_length(h, POS_BYTES), length_before_end) << "after " << out.size() << " bytes";
        const uint64_t got = zevo_stream_read(h, buffer.data(), buffer.size());
        ASSERT_NE(got, ZEVO_FAIL64);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
        idle = got == 0 ? idle + 1 : 0;
    }
    ASSERT_TRUE(zevo_stream_ended(h)) << "the stream did not end";
    const uint64_t reference_bytes = ref.samples.size() / ref.channels * frame_bytes;
    EXPECT_EQ(zevo_stream_length(h, POS_BYTES), reference_bytes);
    zevo_stream_free(h);

    const Bytes want = fixtures::ExpectedOutput(ref.samples, ref.bits, c.float_samples);
    ASSERT_EQ(want.size(), reference_bytes);
    EXPECT_TRUE(out == want) << fixtures::FirstDifference(out, want);
}

INSTANTIATE_TEST_SUITE_P(Testbench, Conformance, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ConformanceCase> &p) {
                             return "File" + p.param.number + (p.param.ogg ? "Ogg" : "Native") +
                                    (p.param.float_samples ? "Float" : "Integer");
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);

// Says why there is nothing to compare when the testbench is not there; when
// it is, every file has a number of its own, which names its tests.
TEST(ConformanceTestbench, EveryFileHasItsOwnNumber)
{
    if (fixtures::TestbenchFiles().empty())
        GTEST_SKIP() << "the decoder testbench is not in " << fixtures::TestbenchDir()
                     << "; the conformance tests need its files";
    std::vector<std::string> numbers;
    for (const ConformanceCase &c : Cases())
        if (!c.ogg && !c.float_samples)
            numbers.push_back(c.number);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end()) << "two files share a number";
    for (const std::string &n : numbers)
        EXPECT_FALSE(n.empty() || !std::isdigit(static_cast<unsigned char>(n[0]))) << "unnumbered file " << n;
}

// The file without a total sample count reports a length of 0 until it has
// been played to its end, then exactly its length.
TEST(ConformanceTestbench, NoTotalSamplesFileLengthIsZeroUntilItsEnd)
{
    const std::string path = fixtures::TestbenchDir() + "/45 - no total number of samples set.flac";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not there";
    if (!fixtures::HaveProgram("flac") || !fixtures::HaveProgram("metaflac"))
        GTEST_SKIP() << "the flac and metaflac tools are needed for the reference decode";
    const fixtures::Reference ref = fixtures::ReferenceDecode(path);
    ASSERT_EQ(ref.total_samples, 0u);
    ASSERT_FALSE(ref.samples.empty());

    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, 0);
    ASSERT_NE(h, 0u) << "error " << zevo_error();
    Bytes buffer(4096);
    uint64_t delivered = 0;
    while (!zevo_stream_ended(h)) {
        ASSERT_EQ(zevo_stream_length(h, POS_BYTES), 0u) << "after " << delivered << " bytes";
        const uint64_t got = zevo_stream_read(h, buffer.data(), buffer.size());
        ASSERT_NE(got, ZEVO_FAIL64);
        ASSERT_TRUE(got != 0 || zevo_stream_ended(h)) << "nothing delivered without the end";
        delivered += got;
    }
    EXPECT_EQ(delivered, ref.samples.size() * 2);
    EXPECT_EQ(zevo_stream_length(h, POS_BYTES), delivered);
    zevo_stream_free(h);
}

} // namespace
