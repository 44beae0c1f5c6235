// What test and decode say of damaged files, native and Ogg, with an MD5 and
// without (encoded to a pipe): the counts are libFLAC's own for the same
// bytes, the first damage is where the harm lies, test fails where `flac -t`
// fails, and decode keeps libFLAC's decode of them, warning, or failing with
// --strict.

#include "damage.h"
#include "decode_checks.h"
#include "decode_support.hpp"

#include "common/position.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;
using fixtures::Harm;
using json = nlohmann::json;

constexpr unsigned kBlock = 4096;
constexpr unsigned kBlocks = 60;
constexpr unsigned kHarmedBlock = 20;
constexpr unsigned kRate = 44100;

struct DamageCase {
    const char *name;
    bool ogg;
    bool md5; // encoded to a file, STREAMINFO completed; else as to a pipe: no total, no MD5
    Harm harm;
};
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

const fixtures::Bytes &encoded(bool ogg, bool md5) { return fixtures::BlockImage(ogg, md5, kBlocks, kBlock); }

class DamagedInput : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedInput, IsReportedWithLibflacsCounts) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const DamageCase &c = GetParam();
    TempDir dir;
    fixtures::HarmSpot spot;
    const fixtures::Bytes image = fixtures::Harmed(encoded(c.ogg, c.md5), c.harm, kHarmedBlock, kBlock, &spot);
    const std::string input = dir.file(c.ogg ? "input.oga" : "input.flac");
    fixtures::WriteFile(input, image);
    const fixtures::LibflacDecode libflac = fixtures::DecodeWithLibflac(image);
    uint64_t reports = 0;
    for (const uint64_t count : libflac.reports) reports += count;
    const bool damaged = reports != 0 || libflac.filled != 0;

    // test: the counts libFLAC reports, and the verdict.
    const RunResult run = run_tool({"test", "--json", input});
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out << run.err;
    const json part = json::parse(lines[0]);
    const json &d = part.at("damage");
    EXPECT_EQ(d.at("lost_sync"), libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC]);
    EXPECT_EQ(d.at("bad_header"), libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER]);
    EXPECT_EQ(d.at("crc_mismatch"), libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH]);
    EXPECT_EQ(d.at("unparseable"), libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM]);
    EXPECT_EQ(d.at("bad_metadata"), libflac.reports[FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA]);
    EXPECT_EQ(d.at("filled_frames"), libflac.filled);
    if (c.harm == Harm::CutFrames) {
        EXPECT_EQ(d.at("filled_frames"), spot.cut_frames);
    }
    EXPECT_EQ(run.status, damaged ? 1 : 0) << lines[0];
    EXPECT_EQ(part.at("status"), damaged ? "failed" : "ok");
    if (damaged) {
        // The harm lies in the block it was put in, or where the frame with
        // the broken CRC begins.
        const uint64_t first = c.harm == Harm::CrcFooter ? spot.crc_frame : spot.first_frame;
        EXPECT_EQ(d.at("first_frame"), first);
        EXPECT_THAT(part.at("result").get<std::string>(),
                    HasSubstr("first at " + clock_time(first, kRate) + " (frame " + std::to_string(first) + ")"));
    } else {
        EXPECT_TRUE(d.at("first_frame").is_null());
    }

    // flac -t fails every file that fails here, and passes those that pass,
    // but one: where Ogg pages or frames are missing and no MD5 tells,
    // libFLAC fills the gap without a report, and flac -t says nothing of
    // the audio lost; here the frames filled in are damage.
    const RunResult flac = run_process({"flac", "-t", "-s", input});
    const bool only_filled = reports == 0 && libflac.filled != 0;
    if (!(only_filled && !c.md5)) {
        EXPECT_EQ(run.status != 0, flac.status != 0) << "flac -t: " << flac.err;
    }

    // decode: the output holds libFLAC's decode, and the damage is a warning
    // line, or with --strict a failure; the output stays either way.
    const fixtures::Bytes want = fixtures::ExpectedOutput(libflac.samples, 16, false);
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "--strict" : "without --strict");
        const std::string out = dir.file(strict ? "strict.raw" : "plain.raw");
        std::vector<std::string> args{"decode", input, "--raw", "-o", out};
        if (strict) args.push_back("--strict");
        const RunResult decoded = run_tool(args);
        EXPECT_EQ(decoded.status, strict && damaged ? 1 : 0) << decoded.err;
        EXPECT_EQ(decoded.err.find(input + (strict ? ": damaged: " : ": warning: damaged: ")) != std::string::npos,
                  damaged)
            << decoded.err;
        EXPECT_TRUE(same_bytes(read_file(out), std::string(want.begin(), want.end())));
    }
}

std::vector<DamageCase> damage_cases() {
    struct Harmed {
        const char *name;
        Harm harm;
    };
    const Harmed harms[] = {{"Whole", Harm::None},
                            {"FlippedBytes", Harm::FlipBytes},
                            {"CutFrames", Harm::CutFrames},
                            {"GarbageBetweenFrames", Harm::GarbageBetween},
                            {"BrokenFrameCrc", Harm::CrcFooter}};
    static std::vector<std::string> names;
    std::vector<DamageCase> cases;
    for (const bool ogg : {false, true})
        for (const bool md5 : {true, false})
            for (const Harmed &h : harms) {
                names.push_back(std::string(ogg ? "Ogg" : "Native") + (md5 ? "Md5" : "NoMd5") + h.name);
                cases.push_back({nullptr, ogg, md5, h.harm});
            }
    for (size_t i = 0; i < cases.size(); ++i) cases[i].name = names[i].c_str();
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Inputs, DamagedInput, ::testing::ValuesIn(damage_cases()),
                         [](const ::testing::TestParamInfo<DamageCase> &p) { return std::string(p.param.name); });

// The words, as a reader meets them: each kind counted, the silence put in
// for lost audio, and where the damage begins, on the line of the file.
TEST(DamageLine, SaysWhatAndWhere) {
    TempDir dir;
    fixtures::HarmSpot spot;
    const std::string input = dir.file("cut.flac");
    fixtures::WriteFile(input, fixtures::Harmed(encoded(false, false), Harm::CutFrames, kHarmedBlock, kBlock, &spot));
    const RunResult run = run_tool({"test", input});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, input + ": damaged: 24576 frames (0:00:00.557) of silence in place of lost audio; first at "
                               "0:00:01.857 (frame 81920)\n");
    fixtures::WriteFile(input, fixtures::Harmed(encoded(false, false), Harm::CrcFooter, kHarmedBlock, kBlock, &spot));
    const RunResult crc = run_tool({"decode", input, "-o", dir.file("crc.wav")});
    EXPECT_EQ(crc.status, 0);
    EXPECT_THAT(crc.err, ::testing::StartsWith(input + ": warning: damaged: lost sync once, frame CRC mismatch once; "
                                                       "4096 frames (0:00:00.092) of silence in place of lost audio; "
                                                       "first at 0:00:01.857 (frame 81920)\n"));
}

}  // namespace
}  // namespace zevoflac::test
