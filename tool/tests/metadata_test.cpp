// What a file carries besides audio and tags, through the tool: info's
// pictures and cue tracks (text and JSON) against metaflac; `zevoflac
// picture` against metaflac --export-picture-to; decode --track and test
// --track against flac -d --cue of the same file.
#include "metadata_files.h"
#include "reference.h"
#include "reference_tools.hpp"
#include "subprocess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace zevoflac::test {
namespace {

using json = nlohmann::ordered_json;
using fixtures::PicturePlan;

// The numbers and texts here are repeated as literals in the tests: the text form expects "700
// bytes, 16x16" for this picture, and the overwrite test expects 3000 bytes for the one below. A
// change to either plan must be carried into both.
const PicturePlan kBack{4, "image/jpeg", "Back", 16, 16, 24, 0, 700, 21};
const PicturePlan kFront{3, "image/png", "Front cover", 32, 24, 24, 0, 3000, 22};

// The files, made once: pictures (the back cover first, so that the front
// cover is not the first picture) and the test cue sheet as a block; the same
// cue sheet as text only (with titles); Ogg twins; and one with neither.
struct Files {
    std::string dir;
    // Keys are the container and the kind of file joined by a space, such as "ogg text". Tests
    // look them up with at(), so a misspelt key throws instead of adding an empty path.
    std::map<std::string, std::string> path;
};

// The first caller encodes the files and every later one gets the same set. The tests share them,
// so no test may write to one; outputs go into a TempDir of the test's own.
const Files &files() {
    static const Files made = [] {
        Files f;
        f.dir = fixtures::TempDir();
        const std::string cue = f.dir + "/disc.cue";
        // This must come before the loop: both --cuesheet and --tag-from-file name this file and
        // have flac read it while encoding.
        write_file(cue, fixtures::kDiscCue);
        // The order of the options is the order of the picture blocks, which makes the back cover
        // index 0 and the front cover index 1. The tests that pick a picture rely on it.
        const std::string pictures = fixtures::PictureOption(f.dir, kBack) + " " + fixtures::PictureOption(f.dir, kFront);
        for (const char *container : {"native", "ogg"}) {
            const bool ogg = std::string(container) == "ogg";
            const std::string flag = ogg ? "--ogg " : "", ext = ogg ? ".oga" : ".flac";
            f.path[std::string(container) + " disc"] = fixtures::FlacFile(
                f.dir, "disc" + ext, flag + pictures + " --cuesheet=" + fixtures::Quote(cue));
            // flac stores the contents of the named file as the value of a CUESHEET tag, so these
            // files have the sheet as text and no CUESHEET block.
            f.path[std::string(container) + " text"] = fixtures::FlacFile(
                f.dir, "text" + ext, flag + "--tag-from-file=" + fixtures::Quote("CUESHEET=" + cue));
            f.path[std::string(container) + " plain"] = fixtures::FlacFile(f.dir, "plain" + ext, flag);
        }
        return f;
    }();
    return made;
}

json info(const std::string &path) {
    const RunResult run = run_tool({"info", "--json", path});
    // A function that returns a value cannot use ASSERT, so a failed run is recorded here and goes
    // on to the parse, which throws if the output is not JSON.
    EXPECT_EQ(0, run.status) << run.err;
    return json::parse(run.out);
}

class InfoMetadata : public testing::TestWithParam<const char *> {};

// Every picture field and every cue-sheet field against metaflac's listing
// of the native file (the Ogg twin carries the same).
TEST_P(InfoMetadata, ListsWhatMetaflacLists) {
    const std::string container = GetParam();
    const std::string native = files().path.at("native disc");
    const json report = info(files().path.at(container + " disc"));

    const std::vector<fixtures::ListedPicture> listed = fixtures::MetaflacPictures(native);
    const json &pictures = report.at("pictures");
    // Stops the test on a difference, because the loop below uses one index for both lists.
    ASSERT_EQ(listed.size(), pictures.size());
    for (size_t i = 0; i < listed.size(); i++) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const json &p = pictures.at(i);
        EXPECT_EQ(i, p.at("index"));
        EXPECT_EQ(listed[i].type, p.at("type"));
        // The two plans have only types 3 and 4, so whatever is not 3 must be the back cover. A
        // plan of another type needs its own name here.
        EXPECT_EQ(listed[i].type == 3 ? "front cover" : "back cover", p.at("type_name"));
        EXPECT_EQ(listed[i].mime, p.at("mime"));
        EXPECT_EQ(listed[i].description, p.at("description"));
        EXPECT_EQ(listed[i].data_length, p.at("bytes"));
        EXPECT_EQ(listed[i].width, p.at("width"));
        EXPECT_EQ(listed[i].height, p.at("height"));
        EXPECT_EQ(listed[i].depth, p.at("depth"));
        EXPECT_EQ(listed[i].colors, p.at("colors"));
        EXPECT_EQ(true, p.at("readable"));
    }

    // The listing has a sheet to give because the disc files are encoded with --cuesheet.
    const fixtures::ListedCueSheet cue = *fixtures::MetaflacCueSheet(native);
    const json &sheet = report.at("cue_sheet");
    EXPECT_EQ(cue.catalog, sheet.at("catalog"));
    EXPECT_EQ(cue.lead_in, sheet.at("lead_in_frames"));
    EXPECT_EQ(cue.is_cd, sheet.at("is_cd"));
    EXPECT_EQ(nullptr, sheet.at("title")); // a block has no titles
    // metaflac lists the lead-out as the last track, and its offset is where the sheet ends. The
    // tool reports it as a field of the sheet instead.
    EXPECT_EQ(cue.tracks.back().offset, sheet.at("lead_out_frames"));
    const json &tracks = sheet.at("tracks");
    ASSERT_EQ(cue.tracks.size() - 1, tracks.size()); // the lead-out apart
    // Stops one short of the end to pass over the lead-out: four listed tracks give t = 0, 1 and
    // 2.
    for (size_t t = 0; t + 1 < cue.tracks.size(); t++) {
        SCOPED_TRACE("track " + std::to_string(t));
        const fixtures::ListedTrack &want = cue.tracks[t];
        const json &got = tracks.at(t);
        EXPECT_EQ(want.number, got.at("number"));
        EXPECT_EQ(want.offset, got.at("offset_frames"));
        // A track without an ISRC is an empty string in the listing but null in the JSON. The key
        // must still be there, since at() throws for a missing one.
        EXPECT_EQ(want.isrc.empty() ? json(nullptr) : json(want.isrc), got.at("isrc"));
        EXPECT_EQ(want.pre_emphasis, got.at("pre_emphasis"));
        ASSERT_EQ(want.indices.size(), got.at("indices").size());
        // A track starts at its index 01, not at the index 00 that may come before it; its offset
        // serves only when it has no index 01. Track 2 has index 00 at 00:01.666 and index 01 at
        // 00:02.000, so its start must be frame 88200.
        uint64_t start = want.offset;
        for (size_t i = 0; i < want.indices.size(); i++) {
            EXPECT_EQ(want.indices[i].number, got.at("indices").at(i).at("number"));
            // The listing counts an index from the start of its track, the tool from the start of
            // the stream, so the track's offset is added before they are compared.
            EXPECT_EQ(want.offset + want.indices[i].offset, got.at("indices").at(i).at("frames"));
            if (want.indices[i].number == 1) start = want.offset + want.indices[i].offset;
        }
        EXPECT_EQ(start, got.at("start_frames"));
    }
    // Element 1 is track number 2: frame 88200 at 44100 frames a second is 2 s.
    EXPECT_EQ("00:02.000", tracks.at(1).at("start"));
}

TEST_P(InfoMetadata, TextCueSheetWithTitlesAndNullsForWhatIsAbsent) {
    const std::string container = GetParam();
    const json text = info(files().path.at(container + " text"));
    // Absence has two forms in the JSON: no pictures is an empty array, while no cue sheet, title
    // or performer is null.
    EXPECT_EQ(json::array(), text.at("pictures"));
    const json &sheet = text.at("cue_sheet");
    EXPECT_EQ(true, sheet.at("from_text"));
    EXPECT_EQ("The Disc", sheet.at("title"));
    EXPECT_EQ("The Band", sheet.at("performer"));
    EXPECT_EQ("First", sheet.at("tracks").at(0).at("title"));
    EXPECT_EQ("Soloist", sheet.at("tracks").at(0).at("performer"));
    // The second track names no performer, and the disc's "The Band" is not filled in for it.
    EXPECT_EQ(nullptr, sheet.at("tracks").at(1).at("performer"));
    EXPECT_EQ(183456, sheet.at("tracks").at(2).at("start_frames"));

    const json plain = info(files().path.at(container + " plain"));
    EXPECT_EQ(json::array(), plain.at("pictures"));
    EXPECT_EQ(nullptr, plain.at("cue_sheet"));

    // The text form says the same in lines of its own.
    const RunResult run = run_tool({"info", files().path.at(container + " disc")});
    ASSERT_EQ(0, run.status) << run.err;
    // One search string spans both lines, so it also checks the order of the pictures and the
    // indent that lines the second up under the first.
    EXPECT_NE(std::string::npos, run.out.find("  pictures: 0: back cover, image/jpeg, 700 bytes, 16x16, \"Back\"\n"
                                              "            1: front cover, image/png, 3000 bytes, 32x24, "
                                              "\"Front cover\"\n"))
        << run.out;
    EXPECT_NE(std::string::npos, run.out.find("  cue sheet: 3 tracks, CD, catalogue 1234567890123\n")) << run.out;
    // Cue positions on a CD fall on steps of 1/75 s. Index 00 is at step 125, which is 1.6667 s,
    // and is expected as 01.666: times are cut to the millisecond, not rounded.
    EXPECT_NE(std::string::npos,
              run.out.find("            02  frame 88200 (00:02.000)  pre-emphasis  index 00 at 00:01.666, 01 at "
                           "00:02.000, 02 at 00:02.400\n"))
        << run.out;
}

// The two values are the first halves of the keys in files().path.
INSTANTIATE_TEST_SUITE_P(Containers, InfoMetadata, testing::Values("native", "ogg"));

// ---- zevoflac picture -------------------------------------------------------------

struct PictureCase {
    // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
    // underscores, and no name twice.
    const char *name;
    std::vector<std::string> args; // after FILE
    // Counted from 0. In the native disc file the picture with index i is block 4 + i, so index 1,
    // the front cover, is block 5.
    unsigned block;                // the metaflac block number of the picture expected
};

class PictureCommand : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureCommand, WritesTheDataMetaflacExports) {
    const PictureCase &c = GetParam();
    TempDir dir;
    const std::string native = files().path.at("native disc");
    const std::string reference = dir.file("reference.bin");
    // One export from the native file is the reference for both containers, as the Ogg twin was
    // made with the same pictures.
    ASSERT_EQ(0, run_process({"metaflac", "--block-number=" + std::to_string(c.block),
                              "--export-picture-to=" + reference, native})
                     .status);
    for (const char *container : {"native", "ogg"}) {
        SCOPED_TRACE(container);
        const std::string out = dir.file(std::string(container) + ".bin");
        std::vector<std::string> args{"picture", files().path.at(std::string(container) + " disc")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", out});
        const RunResult run = run_tool(args);
        ASSERT_EQ(0, run.status) << run.err;
        EXPECT_TRUE(same_bytes(read_file(out), read_file(reference)));
    }
}

// metaflac numbers the blocks: STREAMINFO, SEEKTABLE, VORBIS_COMMENT,
// CUESHEET, then the two pictures.
INSTANTIATE_TEST_SUITE_P(Choices, PictureCommand,
                         testing::Values(PictureCase{"FrontCoverByDefault", {}, 5},
                                         PictureCase{"ByIndex", {"-i", "0"}, 4},
                                         PictureCase{"ByIndexLong", {"--index", "1"}, 5}),
                         [](const testing::TestParamInfo<PictureCase> &p) { return std::string(p.param.name); });

TEST(PictureCommandRefuses, WhatDecodeRefuses) {
    TempDir dir;
    const std::string disc = files().path.at("native disc");
    const std::string existing = dir.file("existing.png");
    write_file(existing, "keep me");
    struct Case {
        std::vector<std::string> args;
        const char *says;
    };
    // The second case has -f, which permits overwriting but not of the input itself. Index 2 is
    // the first one past the two pictures, 0 and 1.
    const std::vector<Case> cases = {
        {{"picture", disc, "-o", existing}, "exists already"},
        {{"picture", disc, "-o", disc, "-f"}, "it is the input"},
        {{"picture", disc, "-i", "2", "-o", dir.file("x")}, "no picture 2"},
        {{"picture", files().path.at("native plain"), "-o", dir.file("y")}, "has no pictures"},
    };
    for (const Case &c : cases) {
        const RunResult run = run_tool(c.args);
        EXPECT_EQ(1, run.status) << c.says;
        EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
    }
    // Checked after all the refusals and before the run with -f, which replaces these contents.
    EXPECT_EQ("keep me", read_file(existing));
    EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
    // With -f it writes over the file.
    ASSERT_EQ(0, run_tool({"picture", disc, "-o", existing, "-f"}).status);
    // 3000 bytes is the front cover; the back cover, first in the file, would have given 700. So
    // the default choice goes by type, not by position.
    EXPECT_EQ(3000u, read_file(existing).size());
}

// A picture from standard input, which cannot be read again: the tool asks
// the plugin to keep pictures, so it can still write it.
TEST(PictureCommandStdin, KeepsThePicturesOfStandardInput) {
    TempDir dir;
    RunOptions options;
    options.stdin_path = files().path.at("native disc");
    const RunResult run = run_tool({"picture", "-", "-o", dir.file("cover.bin")}, options);
    ASSERT_EQ(0, run.status) << run.err;
    // Here the reference is the data the picture was made from, not an export by metaflac.
    const fixtures::Bytes front = fixtures::PictureData(kFront);
    EXPECT_TRUE(same_bytes(read_file(dir.file("cover.bin")), std::string(front.begin(), front.end())));
}

// ---- decode --track and test --track -----------------------------------------------

// The samples of a WAV file (its data chunk).
std::string wav_data(const std::string &path) {
    const std::string bytes = read_file(path);
    // Compares samples without the headers, which may differ between the two programs. The 8 bytes
    // skipped are the chunk's name and its size; the rest of the file is taken as samples, so the
    // data chunk must be the last one.
    const size_t at = bytes.find("data");
    return at == std::string::npos ? std::string() : bytes.substr(at + 8);
}

struct TrackCase {
    const char *name;
    const char *selection;
    // Paired by position with the ranges below: outputs[i] must hold what flac cuts for cues[i].
    std::vector<std::string> outputs; // the files written, in the output's folder
    // Written as track.index, with the end left out of the cut: "2.1-3.1" runs from index 01 of
    // track 2 up to index 01 of track 3, and "3.1" alone runs to the end of the stream.
    std::vector<std::string> cues;    // flac --cue ranges of the same tracks
    // The second half of a key in files().path. The default lets a case leave it out.
    const char *file = "disc";        // titles come with the text cue sheet only
};

class DecodeTracks : public testing::TestWithParam<TrackCase> {};

TEST_P(DecodeTracks, SamplesAsFlacCutsThem) {
    const TrackCase &c = GetParam();
    for (const char *container : {"native", "ogg"}) {
        SCOPED_TRACE(container);
        TempDir dir;
        // With one track the output is disc.wav itself. With several or all, the name is a
        // pattern: the track number, and the title if there is one, go before the extension, as in
        // disc-01-First.wav.
        const RunResult run = run_tool({"decode", "-s", "--track", c.selection, "-o", dir.file("disc.wav"),
                                        files().path.at(std::string(container) + " " + c.file)});
        ASSERT_EQ(0, run.status) << run.err;
        ASSERT_EQ(c.outputs.size(), c.cues.size());
        for (size_t i = 0; i < c.outputs.size(); i++) {
            SCOPED_TRACE(c.outputs[i]);
            // flac cuts by the CUESHEET block, which the native disc file has.
            const std::string reference = dir.file("reference.wav");
            // The reference comes from the native disc file even when the tool reads the text or
            // Ogg one, as all were given the same cue sheet. -f lets each round replace the
            // previous reference.wav.
            ASSERT_EQ(0, run_process({"flac", "-s", "-d", "-f", "--cue=" + c.cues[i], "-o", reference,
                                      files().path.at("native disc")})
                             .status);
            ASSERT_TRUE(std::filesystem::exists(dir.file(c.outputs[i])));
            EXPECT_TRUE(same_bytes(wav_data(dir.file(c.outputs[i])), wav_data(reference)));
        }
    }
}

// Cuts go from index 01 to index 01, so the stretch from track 2's index 00 at 00:01.666 to
// 00:02.000 belongs to the end of track 1, hence "1.1-2.1".
INSTANTIATE_TEST_SUITE_P(
    Selections, DecodeTracks,
    testing::Values(TrackCase{"OneTrackToTheOutput", "2", {"disc.wav"}, {"2.1-3.1"}},
                    TrackCase{"TheLastTrackToTheEnd", "3", {"disc.wav"}, {"3.1"}},
                    TrackCase{"SeveralBesideTheOutput", "3,1", {"disc-03.wav", "disc-01.wav"}, {"3.1", "1.1-2.1"}},
                    TrackCase{"AllNamedWithTheirTitles",
                              "all",
                              {"disc-01-First.wav", "disc-02-Second.wav", "disc-03-Third.wav"},
                              {"1.1-2.1", "2.1-3.1", "3.1"},
                              "text"}),
    [](const testing::TestParamInfo<TrackCase> &p) { return std::string(p.param.name); });

TEST(TrackRefusals, NamedTracksThatAreNotThere) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        // 1 when the selection is well formed but the file has no such track or no cue sheet; 2
        // when the command line itself is wrong, such as track 0, an empty item after a comma, or
        // --track together with --start.
        int status;
        const char *says;
    };
    const std::string disc = files().path.at("native disc");
    const std::vector<Case> cases = {
        {{"decode", "--track", "4", "-o", dir.file("a.wav"), disc}, 1, "no track 4"},
        {{"decode", "--track", "1", "-o", dir.file("b.wav"), files().path.at("native plain")}, 1, "no cue sheet"},
        {{"decode", "--track", "0", disc}, 2, "not a track number"},
        {{"decode", "--track", "1,", disc}, 2, "not a track number"},
        {{"decode", "--track", "1", "--start", "5", disc}, 2, "excludes"},
        {{"test", "--track", "9", disc}, 1, "no track 9"},
    };
    for (const Case &c : cases) {
        const RunResult run = run_tool(c.args);
        EXPECT_EQ(c.status, run.status) << c.says << "\n" << run.err;
        EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
    }
    // The missing track must be found out before the output is created.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.wav")));
}

TEST(TestTracks, EachTrackWhole) {
    // One file with the sheet as a block and one with it as text, so both sources must give the
    // same tracks.
    for (const char *file : {"native disc", "ogg text"}) {
        const RunResult run = run_tool({"test", "--track", "all", files().path.at(file)});
        ASSERT_EQ(0, run.status) << run.err;
        // The counts follow from the starts at index 01: 88200 - 0, then 183456 - 88200 = 95256,
        // and 81144 from there to the end. Together they are 264600 frames, 6 s at 44100, so no
        // frame is left out or tested twice.
        EXPECT_NE(std::string::npos, run.err.find("track 1: ok, 88200 frames")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("track 2: ok, 95256 frames")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("track 3: ok, 81144 frames")) << run.err;
    }
}

}  // namespace
}  // namespace zevoflac::test
