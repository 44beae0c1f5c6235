// zevoflac info: what it reports against the reference tools and the
// bundled samples, and how it reports files it cannot read.

#include "fixtures.h"
#include "reference_tools.hpp"
#include "subprocess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;

// Ordered, so that the order of the keys can be checked.
using json = nlohmann::ordered_json;

const char *const kNativeName = "Free Lossless Audio Codec";
const char *const kOggName = "Free Lossless Audio Codec (Ogg)";
constexpr uint32_t kNativeType = 0x10900;
constexpr uint32_t kOggType = 0x10901;

std::vector<json> info_json(const std::vector<std::string> &files, RunResult &run, const RunOptions &options = {}) {
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    run = run_tool(args, options);
    std::vector<json> objects;
    for (const std::string &line : split_lines(run.out)) objects.push_back(json::parse(line));
    return objects;
}

// The plugin's tag list ends at its first empty entry, so that an empty
// comment hides the comments after it; metaflac lists them all.
std::vector<std::string> visible_tags(const std::vector<std::string> &comments) {
    const auto end = std::find(comments.begin(), comments.end(), std::string());
    return {comments.begin(), end};
}

TEST(InfoTestbench, AgreesWithMetaflac) {
    const std::vector<std::string> files = testbench_files();
    if (files.empty()) GTEST_SKIP() << "the decoder testbench is not at " ZEVOFLAC_TESTBENCH_DIR;
    if (!find_program("metaflac")) GTEST_SKIP() << "metaflac is not installed";

    RunResult run;
    const std::vector<json> reports = info_json(files, run);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(reports.size(), files.size()) << run.err;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const json &report = reports[i];
        const MetaflacFacts facts = metaflac_facts(files[i]);
        EXPECT_EQ(report.at("file"), files[i]);
        EXPECT_EQ(report.at("format"), kNativeName);
        EXPECT_EQ(report.at("type"), kNativeType);
        EXPECT_EQ(report.at("rate"), facts.rate);
        EXPECT_EQ(report.at("channels"), facts.channels);
        EXPECT_EQ(report.at("bits"), facts.bits);
        // Output samples are 8-bit for 8-bit files and 16-bit for all others.
        // A file without a total in STREAMINFO ("45 - no total number of
        // samples set") has length 0 until its end, which is its total too.
        // Its length is null: unknown, not 0.
        const uint64_t sample_bytes = facts.bits == 8 ? 1 : 2;
        if (facts.total_samples == 0) {
            EXPECT_TRUE(report.at("length_frames").is_null());
            EXPECT_TRUE(report.at("length_bytes").is_null());
            EXPECT_TRUE(report.at("duration").is_null());
        } else {
            EXPECT_EQ(report.at("length_frames"), facts.total_samples);
            EXPECT_EQ(report.at("length_bytes"), facts.total_samples * facts.channels * sample_bytes);
        }
        EXPECT_EQ(report.at("md5"), metaflac_md5(files[i]));
        // No VORBIS_COMMENT block, or one with an empty vendor string, leaves
        // the stream without a vendor.
        if (facts.vendor.empty()) {
            EXPECT_TRUE(report.at("vendor").is_null());
        } else {
            EXPECT_EQ(report.at("vendor"), facts.vendor);
        }
        // "54 - 1000x repeating VORBISCOMMENT" holds one VORBIS_COMMENT block
        // whose 20 comments repeat 1000 times: all 20000 are in the list, in
        // order, as metaflac exports them. (With several blocks the last one
        // with comments would win; metaflac would show the first.)
        EXPECT_EQ(report.at("tags").get<std::vector<std::string>>(), visible_tags(facts.tags));
    }
}

struct SampleCase {
    const char *name;
    std::string path;
    const char *format;
    uint32_t type;
};
void PrintTo(const SampleCase &c, std::ostream *os) { *os << c.name; }

class InfoSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(InfoSample, ReportsTheGeneratedStream) {
    const SampleCase &c = GetParam();
    RunResult run;
    RunOptions options;
    if (c.path == "-") options.stdin_data = read_file(sample_path("sample.flac"));
    const std::vector<json> reports = info_json({c.path}, run, options);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(reports.size(), 1u);
    const json &report = reports[0];
    EXPECT_EQ(report.at("file"), c.path);
    EXPECT_EQ(report.at("format"), c.format);
    EXPECT_EQ(report.at("type"), c.type);
    EXPECT_EQ(report.at("rate"), 44100);
    EXPECT_EQ(report.at("channels"), 2);
    EXPECT_EQ(report.at("bits"), 16);
    EXPECT_EQ(report.at("length_frames"), 882000);
    EXPECT_EQ(report.at("length_bytes"), 882000 * 4);
    EXPECT_EQ(report.at("duration"), "0:00:20.000");
    if (find_program("metaflac")) {
        // The Ogg sample holds the same audio as the native one.
        EXPECT_EQ(report.at("md5"), metaflac_md5(sample_path("sample.flac")));
    }
    EXPECT_EQ(report.at("vendor").get<std::string>().rfind("reference libFLAC ", 0), 0u) << report.at("vendor");
    EXPECT_EQ(report.at("tags"), json({"TITLE=Slow sweep over an A major chord", "ARTIST=libzevoflac",
                                       "COMMENT=20 s, 44.1 kHz \xE2\x80\x94 synthesized by zevoflac_make_sample"}));
    // The keys, in this order, and no others.
    std::vector<std::string> keys;
    for (const auto &item : report.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"file", "format", "type", "rate", "channels", "bits", "length_bytes",
                                              "length_frames", "duration", "md5", "vendor", "tags", "pictures",
                                              "cue_sheet"}));
    // The sample carries neither: an empty array and null.
    EXPECT_EQ(report.at("pictures"), json::array());
    EXPECT_EQ(report.at("cue_sheet"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, InfoSample,
    ::testing::Values(SampleCase{"Native", sample_path("sample.flac"), kNativeName, kNativeType},
                      SampleCase{"Ogg", sample_path("sample.oga"), kOggName, kOggType},
                      SampleCase{"NativeUrl", "file://" + sample_path("sample.flac"), kNativeName, kNativeType},
                      SampleCase{"OggUrl", "file://" + sample_path("sample.oga"), kOggName, kOggType},
                      SampleCase{"NativeStdin", "-", kNativeName, kNativeType}),
    [](const ::testing::TestParamInfo<SampleCase> &param) { return std::string(param.param.name); });

TEST(InfoText, PrintsOneBlockPerFile) {
    const RunResult run = run_tool({"info", sample_path("sample.flac"), sample_path("sample.oga")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    const auto has = [&lines](const std::string &line) {
        return std::count(lines.begin(), lines.end(), line);
    };
    EXPECT_EQ(has(sample_path("sample.flac")), 1);
    EXPECT_EQ(has(sample_path("sample.oga")), 1);
    EXPECT_EQ(has("  format:   Free Lossless Audio Codec (type 0x10900)"), 1);
    EXPECT_EQ(has("  format:   Free Lossless Audio Codec (Ogg) (type 0x10901)"), 1);
    EXPECT_EQ(has("  rate:     44100 Hz"), 2);
    EXPECT_EQ(has("  length:   882000 frames, 3528000 bytes"), 2);
    EXPECT_EQ(has("  duration: 0:00:20.000"), 2);
    EXPECT_EQ(has("  tags:     TITLE=Slow sweep over an A major chord"), 2);
    EXPECT_EQ(has("            ARTIST=libzevoflac"), 2);
    EXPECT_EQ(has(""), 1); // between the two blocks
}

// Files the plugin cannot read: one line each on standard error, a failing
// status at the end, and the readable files around them still reported.
struct RefusedCase {
    const char *name;
    std::string content; // what the file holds
    bool missing;        // no file at all
    std::string meaning;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class InfoRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(InfoRefused, ReportsOneLineAndGoesOn) {
    const RefusedCase &c = GetParam();
    TempDir dir;
    const std::string bad = dir.file("bad input.flac");
    if (!c.missing) write_file(bad, c.content);

    const RunResult text = run_tool({"info", sample_path("sample.flac"), bad, sample_path("sample.oga")});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, bad + ": " + c.meaning + "\n");
    EXPECT_THAT(text.out, HasSubstr(sample_path("sample.oga") + "\n"));

    // With --json every input has its line, the failing one an object with
    // the reason as its "error" member; standard error stays quiet.
    RunResult run;
    const std::vector<json> reports = info_json({sample_path("sample.flac"), bad, sample_path("sample.oga")}, run);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].at("file"), sample_path("sample.flac"));
    EXPECT_FALSE(reports[0].contains("error"));
    EXPECT_EQ(reports[1], json({{"file", bad}, {"error", c.meaning}}));
    EXPECT_EQ(reports[2].at("file"), sample_path("sample.oga"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoRefused,
    ::testing::Values(
        RefusedCase{"TextFile", "This is not audio.\n", false, "not a FLAC or Ogg FLAC stream (error 41)"},
        RefusedCase{"EmptyFile", "", false, "not a FLAC or Ogg FLAC stream (error 41)"},
        RefusedCase{"TruncatedHeader", std::string("fLaC\0\0\0\x22\x10\x00", 10), false,
                    "not a FLAC or Ogg FLAC stream (error 41)"},
        RefusedCase{"MissingFile", "", true, "No such file or directory"}),
    [](const ::testing::TestParamInfo<RefusedCase> &param) { return std::string(param.param.name); });

// Tags are bytes, not necessarily UTF-8: the JSON carries U+FFFD for what is
// not UTF-8 instead of failing, and the text output passes the bytes through.
TEST(InfoTags, SurviveBytesThatAreNotUtf8) {
    // One byte of a comment changed in place: the block keeps its length, and
    // metadata carries no checksum, so the file stays valid.
    std::string bytes = read_file(sample_path("sample.flac"));
    const auto at = bytes.find("ARTIST=libzevoflac");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 10] = '\xFF';
    TempDir dir;
    const std::string patched = dir.file("patched.flac");
    write_file(patched, bytes);

    RunResult run;
    const std::vector<json> reports = info_json({patched}, run);
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].at("tags").at(1), "ARTIST=lib\xEF\xBF\xBD" "evoflac");

    const RunResult text = run_tool({"info", patched});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("            ARTIST=lib\xFF" "evoflac\n"), std::string::npos) << text.out;
}

// A value of several lines keeps its later lines under the first in the text
// layout; the JSON carries it as it is. A stream without a total has no
// length or duration.
TEST(InfoTags, MultiLineValuesStayReadable) {
    TempDir dir;
    fixtures::Encoding encoding;
    encoding.total_samples = false;
    encoding.comments = {"LYRICS=first line\nsecond line\nthird", "TITLE=after"};
    const fixtures::Bytes bytes = fixtures::Encode(fixtures::Signal(1000, 2, 16), encoding);
    const std::string path = dir.file("lyrics.flac");
    write_file(path, std::string(bytes.begin(), bytes.end()));

    const RunResult text = run_tool({"info", path});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  tags:     LYRICS=first line\n"
                            "            second line\n"
                            "            third\n"
                            "            TITLE=after\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  length:   not known before the end of the stream\n  duration: unknown\n"),
              std::string::npos)
        << text.out;

    RunResult run;
    const std::vector<json> reports = info_json({path}, run);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].at("tags").at(0), "LYRICS=first line\nsecond line\nthird");
    EXPECT_TRUE(reports[0].at("length_frames").is_null());
    EXPECT_TRUE(reports[0].at("md5").is_null()); // the encoder could not go back to store it
}

}  // namespace
}  // namespace zevoflac::test
