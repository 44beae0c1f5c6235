// zevoflac test: the MD5 of STREAMINFO checked against the decoded samples,
// with the verdict of `flac -t` as the reference.

#include "decode_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

enum class Damage {
    None,
    WrongMd5,   // one byte of the stored signature changed
    NoMd5,      // the signature zeroed: none stored
    FlippedByte, // one byte in the middle of the audio frames changed
    CutShort,   // the file ends at two thirds
};

struct TestCase {
    const char *name;
    Source source;
    Damage damage;
    int status;
    const char *report; // a regular expression for the report after "FILE: "
};
void PrintTo(const TestCase &c, std::ostream *os) { *os << c.name; }

// Changes a native file's bytes as `damage` says.
void damage_file(const std::string &path, Damage damage) {
    std::string bytes = read_file(path);
    const size_t md5_at = 8 + 18; // in the STREAMINFO block, after "fLaC" and the block header
    switch (damage) {
    case Damage::None: return;
    case Damage::WrongMd5: bytes[md5_at + 5] = static_cast<char>(bytes[md5_at + 5] ^ 0x01); break;
    case Damage::NoMd5: std::fill(bytes.begin() + md5_at, bytes.begin() + md5_at + 16, '\0'); break;
    case Damage::FlippedByte: bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10); break;
    case Damage::CutShort: bytes.resize(bytes.size() * 2 / 3); break;
    }
    write_file(path, bytes);
}

class TestCommand : public ::testing::TestWithParam<TestCase> {};

TEST_P(TestCommand, AgreesWithFlac) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const TestCase &c = GetParam();
    TempDir dir;
    Source source = c.source;
    source.frames = 20000;
    const std::string input = encode(dir, "input", source);
    damage_file(input, c.damage);
    const RunResult flac = run_process({"flac", "-t", "-s", input});
    const RunResult run = run_tool({"test", input});
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.status != 0, flac.status != 0) << "flac -t: " << flac.err;
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = split_lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_THAT(lines[0], MatchesRegex(input + ": " + c.report));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TestCommand,
    ::testing::Values(
        TestCase{"Good16Bits", {16, 2}, Damage::None, 0, "ok"},
        TestCase{"Good8Bits", {8, 1}, Damage::None, 0, "ok"},
        TestCase{"Good12Bits", {12, 2}, Damage::None, 0, "ok"},
        TestCase{"Good20Bits", {20, 6}, Damage::None, 0, "ok"},
        TestCase{"Good24Bits", {24, 8}, Damage::None, 0, "ok"},
        TestCase{"GoodOgg24Bits", {24, 2, 96000, 0, true}, Damage::None, 0, "ok"},
        TestCase{"Good32BitsCannotBeChecked", {32, 2}, Damage::None, 0,
                 "decoded, MD5 cannot be checked: 32-bit samples do not come through the plugin exactly"},
        TestCase{"WrongMd5", {16, 2}, Damage::WrongMd5, 1,
                 "MD5 mismatch: STREAMINFO has [0-9a-f]{32}, the decoded samples [0-9a-f]{32}"},
        TestCase{"WrongMd524Bits", {24, 2}, Damage::WrongMd5, 1, "MD5 mismatch: .*"},
        TestCase{"NoMd5", {16, 2}, Damage::NoMd5, 0, "decoded, no MD5 stored"},
        TestCase{"UnknownTotalAndNoMd5", {16, 2, 44100, 0, false, false}, Damage::None, 0, "decoded, no MD5 stored"},
        // libFLAC reports the damaged frame and fills its place with silence;
        // the MD5 fails too.
        TestCase{"FlippedByte", {16, 2}, Damage::FlippedByte, 1,
                 "damaged: .* of silence in place of lost audio; first at 0:00:00\\.[0-9]{3} \\(frame [0-9]+\\); "
                 "MD5 mismatch: .*"},
        TestCase{"CutShort", {16, 2}, Damage::CutShort, 1,
                 "the stream ended at frame [0-9]+, before its announced length of 20000 frames"}),
    [](const ::testing::TestParamInfo<TestCase> &param) { return std::string(param.param.name); });

// decode checks the MD5 too, whenever it decodes the whole stream through
// forms that carry it exactly: a mismatch fails the run, as in flac -d, but
// the WAV, which holds all that was decoded, is kept.
struct DecodeMd5Case {
    const char *name;
    Source source;
    Damage damage;
    std::vector<std::string> options;
    int status;
    const char *summary_end; // how the summary line ends
    bool mismatch;
};
void PrintTo(const DecodeMd5Case &c, std::ostream *os) { *os << c.name; }

class DecodeMd5 : public ::testing::TestWithParam<DecodeMd5Case> {};

TEST_P(DecodeMd5, IsCheckedOnWholeExactDecodes) {
    const DecodeMd5Case &c = GetParam();
    TempDir dir;
    const std::string input = encode(dir, "input", c.source);
    damage_file(input, c.damage);
    std::vector<std::string> args{"decode", input, "-o", dir.file("out.wav")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = run_tool(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, ::testing::EndsWith(std::string(" to ") + dir.file("out.wav") + c.summary_end + "\n"));
    EXPECT_EQ(run.err.find(input + ": warning: MD5 mismatch: STREAMINFO has ") != std::string::npos, c.mismatch)
        << run.err;
    WavFile wav;
    EXPECT_TRUE(read_wav(read_file(dir.file("out.wav")), wav));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeMd5,
    ::testing::Values(DecodeMd5Case{"Good", {16, 2}, Damage::None, {}, 0, ", MD5 ok", false},
                      DecodeMd5Case{"Good24BitsAsS16", {24, 2}, Damage::None, {"--format", "s16"}, 0, ", MD5 ok", false},
                      DecodeMd5Case{"Good20BitsAsFloat", {20, 6}, Damage::None, {"--float"}, 0, ", MD5 ok", false},
                      DecodeMd5Case{"WrongMd5IsAWarning", {16, 2}, Damage::WrongMd5, {}, 0, "", true},
                      DecodeMd5Case{"WrongMd5NotCheckedFromAStart", {16, 2}, Damage::WrongMd5, {"--start", "10"}, 0, "",
                                    false},
                      DecodeMd5Case{"WrongMd5NotCheckedUpToAnEnd", {16, 2}, Damage::WrongMd5, {"--frames", "10"}, 0, "",
                                    false},
                      DecodeMd5Case{"NoMd5", {16, 2}, Damage::NoMd5, {}, 0, "", false},
                      DecodeMd5Case{"ThirtyTwoBitsCannotBeChecked", {32, 2}, Damage::WrongMd5, {}, 0, "", false}),
    [](const ::testing::TestParamInfo<DecodeMd5Case> &param) { return std::string(param.param.name); });

// Several files, standard input among them: one line each, in order; the
// status fails when any fails; -s keeps only the failures.
TEST(TestCommand, ReportsEachFile) {
    TempDir dir;
    const std::string good = sample_path("sample.oga");
    const std::string bad = dir.file("bad.flac");
    write_file(bad, "not audio");
    RunOptions options;
    options.stdin_data = read_file(sample_path("sample.flac"));
    const RunResult run = run_tool({"test", good, bad, "-"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, good + ": ok\n" + bad + ": not a FLAC or Ogg FLAC stream (error 41)\n-: ok\n");

    const RunResult silent = run_tool({"test", "-s", good, bad});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.err, bad + ": not a FLAC or Ogg FLAC stream (error 41)\n");
    const RunResult passing = run_tool({"test", "--silent", good});
    EXPECT_EQ(passing.status, 0);
    EXPECT_EQ(passing.err, "");

    // --json: a line for every input on standard output, in order, the one
    // that cannot be read with its error.
    const RunResult json_run = run_tool({"test", "--json", good, bad});
    EXPECT_EQ(json_run.status, 1);
    EXPECT_EQ(json_run.err, "");
    const std::vector<std::string> lines = split_lines(json_run.out);
    ASSERT_EQ(lines.size(), 2u) << json_run.out;
    const nlohmann::json first = nlohmann::json::parse(lines[0]);
    EXPECT_EQ(first.at("file"), good);
    EXPECT_EQ(first.at("status"), "ok");
    EXPECT_EQ(first.at("result"), "ok");
    EXPECT_EQ(first.at("frames"), 882000);
    EXPECT_EQ(first.at("md5").at(0).at("md5"), "ok");
    EXPECT_EQ(first.at("damage").at("lost_sync"), 0);
    EXPECT_EQ(nlohmann::json::parse(lines[1]),
              nlohmann::json({{"file", bad}, {"error", "not a FLAC or Ogg FLAC stream (error 41)"}}));
}

// Every file of the testbench: the same verdict as flac -t.
TEST(TestCommand, AgreesWithFlacOverTheTestbench) {
    const std::vector<std::string> files = testbench_files();
    if (files.empty()) GTEST_SKIP() << "the decoder testbench is not at " ZEVOFLAC_TESTBENCH_DIR;
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    std::vector<std::string> args{"test"};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult run = run_tool(args);
    const std::vector<std::string> lines = split_lines(run.err);
    ASSERT_EQ(lines.size(), files.size()) << run.err;
    bool any_failed = false;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const bool flac_passes = run_process({"flac", "-t", "-s", files[i]}).status == 0;
        const bool ours_passes = lines[i] == files[i] + ": ok" || lines[i] == files[i] + ": decoded, no MD5 stored";
        EXPECT_EQ(ours_passes, flac_passes) << lines[i];
        any_failed = any_failed || !flac_passes;
    }
    EXPECT_EQ(run.status, any_failed ? 1 : 0);
}

}  // namespace
}  // namespace zevoflac::test
