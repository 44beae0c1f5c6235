// Cue sheets through the tag query: the CUESHEET block of a file made with
// `flac --cuesheet` against what metaflac lists, native and Ogg; the same
// cue sheet as text in a CUESHEET comment, read into the same record with
// its titles; the block winning over a text; byte positions that a move
// lands on; and texts that are not well formed, which give no record.
#include "fixtures.h"
#include "metadata_files.h"
#include "reference.h"
#include "stream_checks.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

// The tag query hands back its answer as a character pointer, whatever the kind asked for, so the
// cue sheet record has to be cast out of it. Null stays null and means the stream has no record.
// The tests use the pointer only while the stream is still open.
const ZevoFlacCueSheet *Sheet(StreamHandle h)
{
    return reinterpret_cast<const ZevoFlacCueSheet *>(zevo_stream_tags(h, TAGS_FLAC_CUESHEET));
}

// Stands in for null strings, since making a std::string from a null pointer is undefined. It also
// keeps an absent field apart from one that is present but empty.
std::string Text(const char *text)
{
    return text ? text : "(null)";
}

// The keys of `paths` are a container and a content, such as "native block" or "ogg both", and
// FileCase::file has to spell one of them exactly.
struct CueFiles {
    std::string dir;
    fixtures::ListedCueSheet listed; // metaflac's listing of the native block
    std::map<std::string, std::string> paths;
};

// The files are encoded once, on the first call, and shared by the CueSheets cases through the
// static local. A case must therefore leave them unchanged.
const CueFiles &Files()
{
    static const CueFiles files = [] {
        CueFiles f;
        f.dir = fixtures::TempDir();
        const std::string cue = f.dir + "/disc.cue";
        // The range ends at strlen, so the terminating zero does not get into the cue file.
        fixtures::WriteFile(cue, Bytes(fixtures::kDiscCue, fixtures::kDiscCue + std::strlen(fixtures::kDiscCue)));
        // Another cue sheet for the text beside a block: two tracks.
        const std::string other = f.dir + "/other.cue";
        // Made to differ visibly from disc.cue, with fewer tracks and a title of its own. If the
        // text won over the block in a "both" file, the track count and the null titles expected
        // there would not match.
        const std::string other_text = "FILE \"x.wav\" WAVE\n TRACK 01 AUDIO\n  TITLE \"Only\"\n  INDEX 01 00:00:00\n"
                                       " TRACK 02 AUDIO\n  INDEX 01 00:01:00\n";
        fixtures::WriteFile(other, Bytes(other_text.begin(), other_text.end()));
        const std::string block = "--cuesheet=" + fixtures::Quote(cue);
        // With --tag-from-file, flac stores the contents of the named file as the value of the
        // CUESHEET comment, not the path.
        const std::string text = "--tag-from-file=" + fixtures::Quote("CUESHEET=" + cue);
        const std::string other_tag = "--tag-from-file=" + fixtures::Quote("CUESHEET=" + other);
        for (const char *container : {"native", "ogg"}) {
            const bool ogg = std::string(container) == "ogg";
            const std::string flag = ogg ? "--ogg " : "", ext = ogg ? ".oga" : ".flac";
            f.paths[std::string(container) + " block"] = fixtures::FlacFile(f.dir, "block" + ext, flag + block);
            f.paths[std::string(container) + " text"] = fixtures::FlacFile(f.dir, "text" + ext, flag + text);
            f.paths[std::string(container) + " both"] =
                fixtures::FlacFile(f.dir, "both" + ext, flag + block + " " + other_tag);
        }
        // Read after the loop, because the native file must exist first. The Ogg and text cases
        // are held against this same listing, as they are made from the same disc.cue.
        f.listed = *fixtures::MetaflacCueSheet(f.paths["native block"]);
        return f;
    }();
    return files;
}

// The record against metaflac's listing of the block, with byte positions
// of `frame_bytes`.
void ExpectListed(const ZevoFlacCueSheet *sheet, const fixtures::ListedCueSheet &listed, uint32_t frame_bytes)
{
    // A failed ASSERT returns from this helper alone and the calling test runs on, so the caller
    // has to check the pointer again before using it.
    ASSERT_NE(nullptr, sheet);
    EXPECT_EQ(listed.catalog, Text(sheet->catalog));
    EXPECT_EQ(listed.lead_in, sheet->lead_in_frames);
    EXPECT_EQ(listed.is_cd ? 1u : 0u, sheet->is_cd);
    EXPECT_EQ(0u, sheet->reserved);
    // Has to stop here on a mismatch, since the loop indexes the record's tracks by the listing's
    // count.
    ASSERT_EQ(listed.tracks.size(), sheet->track_count);
    for (size_t t = 0; t < listed.tracks.size(); t++) {
        SCOPED_TRACE("track " + std::to_string(t));
        const fixtures::ListedTrack &want = listed.tracks[t];
        const ZevoFlacCueTrack &got = sheet->tracks[t];
        EXPECT_EQ(want.number, got.number);
        EXPECT_EQ(want.offset, got.offset_frames);
        EXPECT_EQ(want.offset * frame_bytes, got.offset_bytes);
        EXPECT_EQ(want.isrc, Text(got.isrc));
        EXPECT_EQ(want.audio ? 1u : 0u, got.audio);
        EXPECT_EQ(want.pre_emphasis ? 1u : 0u, got.pre_emphasis);
        ASSERT_EQ(want.indices.size(), got.index_count);
        // A track without an INDEX 01, such as a lead-out with no indices, starts at its own
        // offset.
        uint64_t start = want.offset;
        for (size_t i = 0; i < want.indices.size(); i++) {
            EXPECT_EQ(want.indices[i].number, got.indices[i].number);
            EXPECT_EQ(want.indices[i].offset, got.indices[i].offset_frames);
            // Index offsets count from the track's offset, while byte positions count from the
            // start of the stream. At 44100 Hz a cue time unit, 1/75 second, is 588 frames: INDEX
            // 00 at 00:01:50 puts the track at 73500 and INDEX 01 at 00:02:00 is 14700 further on,
            // so its position is 88200 frames, or 352800 bytes at 4 bytes a frame.
            EXPECT_EQ((want.offset + want.indices[i].offset) * frame_bytes, got.indices[i].position_bytes);
            if (want.indices[i].number == 1)
                start = want.offset + want.indices[i].offset;
        }
        EXPECT_EQ(start, got.start_frames);
        EXPECT_EQ(start * frame_bytes, got.start_bytes);
    }
}

struct FileCase {
    const char *name;
    const char *file;
    uint32_t flags;
    bool text; // the record comes from the text
};

class CueSheets : public testing::TestWithParam<FileCase> {};

TEST_P(CueSheets, AsMetaflacListsTheBlock)
{
    const FileCase &c = GetParam();
    const std::string &path = Files().paths.at(c.file);
    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, c.flags);
    ASSERT_NE(0u, h) << zevo_error();
    // Two channels of 4-byte floats, or of 2-byte integers.
    const uint32_t frame_bytes = (c.flags & FLAG_FLOAT_SAMPLES) ? 8 : 4;
    const ZevoFlacCueSheet *sheet = Sheet(h);
    ExpectListed(sheet, Files().listed, frame_bytes);
    ASSERT_NE(nullptr, sheet);
    // Asking again must give the same pointer: the record is kept, not built anew for each query.
    EXPECT_EQ(sheet, Sheet(h));
    EXPECT_EQ(c.text ? 1u : 0u, sheet->from_text);
    // Titles and performers come from a text only.
    const std::vector<std::string> titles = {"First", "Second", "Third", "(null)"};
    // Both lists hold three tracks and the lead-out. The loop below runs to track_count, so a
    // track added to disc.cue needs an entry in each.
    const std::vector<std::string> performers = {"Soloist", "(null)", "(null)", "(null)"};
    EXPECT_EQ(c.text ? "The Disc" : "(null)", Text(sheet->title));
    EXPECT_EQ(c.text ? "The Band" : "(null)", Text(sheet->performer));
    for (uint32_t t = 0; t < sheet->track_count; t++) {
        EXPECT_EQ(c.text ? titles[t] : "(null)", Text(sheet->tracks[t].title));
        EXPECT_EQ(c.text ? performers[t] : "(null)", Text(sheet->tracks[t].performer));
    }

    // A move to a track's start plays it from its INDEX 01.
    const ZevoFlacCueTrack &second = sheet->tracks[1];
    ASSERT_TRUE(zevo_stream_set_position(h, second.start_bytes, POS_BYTES)) << zevo_error();
    std::vector<uint8_t> got(4000 * frame_bytes);
    ASSERT_EQ(got.size(), zevo_stream_read(h, got.data(), got.size()));
    // The reference is 16-bit stereo, 4 bytes a frame, whatever format the stream decodes to.
    // Offsets into it therefore come from start_frames and not from start_bytes.
    const Bytes &all = fixtures::DiscSamples();
    if (frame_bytes == 4) {
        EXPECT_EQ(0, std::memcmp(got.data(), all.data() + second.start_frames * 4, got.size()));
    } else {
        // 4000 frames of two channels make 8000 samples.
        for (size_t i = 0; i < 8000; i++) {
            // Joins the low byte and the high byte, and the cast restores the sign: bytes 00 80
            // give 32768, which becomes -32768 and is expected as -1.0.
            const int16_t s = static_cast<int16_t>(all[(second.start_frames * 2 + i) * 2] |
                                                   all[(second.start_frames * 2 + i) * 2 + 1] << 8);
            float f;
            std::memcpy(&f, got.data() + i * 4, 4);
            // Exact equality is sound here, as every 16-bit value divided by a power of two fits a
            // float without rounding.
            ASSERT_EQ(static_cast<float>(s) / 32768.0f, f) << "sample " << i;
        }
    }
    zevo_stream_free(h);
}

INSTANTIATE_TEST_SUITE_P(Files, CueSheets,
                         testing::Values(FileCase{"NativeBlock", "native block", 0, false},
                                         FileCase{"NativeBlockFloat", "native block", FLAG_FLOAT_SAMPLES, false},
                                         FileCase{"OggBlock", "ogg block", 0, false},
                                         FileCase{"NativeText", "native text", 0, true},
                                         FileCase{"NativeTextFloat", "native text", FLAG_FLOAT_SAMPLES, true},
                                         FileCase{"OggText", "ogg text", 0, true},
                                         FileCase{"NativeBlockWinsOverText", "native both", 0, false},
                                         FileCase{"OggBlockWinsOverText", "ogg both", 0, false}),
                         [](const testing::TestParamInfo<FileCase> &p) { return std::string(p.param.name); });

// ---- Texts that are not well formed ----------------------------------------

struct TextCase {
    const char *name;
    std::string text;
    bool record; // a well-formed text, for contrast
};

// Changes the first occurrence only. It throws when `from` is absent, so that an edit to the
// shared cue sheet cannot quietly turn a malformed case into the well-formed text.
std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("no " + from + " in the cue sheet");
    return text.replace(at, from.size(), to);
}

std::vector<TextCase> TextCases()
{
    // Most cases make one change to this text, so a refusal has a single cause. For example,
    // 00:01:75 breaks the frame range of 0 to 74, 00:01:70 falls before the INDEX 01 at 00:02:00,
    // and 00:09:00 lies past the five seconds of audio.
    const std::string good = fixtures::kDiscCue;
    return {
        {"WellFormed", good, true},
        {"KeywordsInAnyCaseCrLfAndAMark", "\xEF\xBB\xBF" + Replace(Replace(good, "TRACK 02", "track 02"), "\n", "\r\n"),
         true},
        {"RemarkWithUnbalancedQuotes", "REM COMMENT \"half\n" + good, true},
        {"Empty", "", false},
        {"OnlyRemarks", "REM a\nREM b\n", false},
        {"QuoteNotClosed", Replace(good, "\"Second\"", "\"Second"), false},
        {"QuoteInsideAWord", Replace(good, "\"Second\"", "Sec\"ond"), false},
        {"SixtySeconds", Replace(good, "00:02:00", "00:60:00"), false},
        {"SeventyFiveFrames", Replace(good, "00:02:00", "00:01:75"), false},
        {"TimeWithoutFrames", Replace(good, "00:02:00", "00:02"), false},
        {"IndexTimesFalling", Replace(good, "INDEX 02 00:02:30", "INDEX 02 00:01:70"), false},
        {"IndexTimeRepeated", Replace(good, "INDEX 02 00:02:30", "INDEX 02 00:02:00"), false},
        {"IndexNumbersFalling", Replace(good, "INDEX 02", "INDEX 00"), false},
        {"FirstIndexTwo", Replace(good, "INDEX 00 00:01:50", "INDEX 02 00:01:50"), false},
        {"NoIndexOne", Replace(good, "INDEX 01 00:04:12", "INDEX 00 00:04:12"), false},
        {"IndexPastTheEnd", Replace(good, "00:04:12", "00:09:00"), false},
        {"TracksNotRising", Replace(good, "TRACK 03", "TRACK 02"), false},
        {"TrackZero", Replace(good, "TRACK 01", "TRACK 00"), false},
        {"TrackHundred", Replace(good, "TRACK 03", "TRACK 100"), false},
        {"UnknownTrackMode", Replace(good, "TRACK 03 AUDIO", "TRACK 03 MODE9/1234"), false},
        {"NoFile", Replace(good, "FILE \"disc.wav\" WAVE\n", ""), false},
        {"TwoFiles", Replace(good, "  TRACK 03", "FILE \"b.wav\" WAVE\n  TRACK 03"), false},
        {"UnknownCommand", Replace(good, "    FLAGS", "    COLOUR blue\n    FLAGS"), false},
        {"UnknownFlag", Replace(good, "FLAGS PRE DCP", "FLAGS PRE LOUD"), false},
        {"ShortIsrc", Replace(good, "ABCDE1234567", "ABCDE123456"), false},
        {"ShortCatalog", Replace(good, "1234567890123", "123456789012"), false},
        {"ExtraArgument", Replace(good, "INDEX 01 00:02:00", "INDEX 01 00:02:00 00:03:00"), false},
        {"TitleOfTwoWords", Replace(good, "\"Third\"", "Third one"), false},
        {"CarriageReturnInALine", Replace(good, "TITLE \"First\"", "TITLE \r\"First\""), false},
        {"ControlCharacters", std::string("\x01\x02\x03 garbage \x7F\x1B", 15), false},
    };
}

class MalformedText : public testing::TestWithParam<TextCase> {};

TEST_P(MalformedText, GivesNoRecordAndPlays)
{
    const TextCase &c = GetParam();
    fixtures::Encoding e;
    e.comments = {"TITLE=x", "CUESHEET=" + c.text};
    // The length matters to the cue sheet: the last index, 00:04:12, is frame 183456 and must fall
    // inside the 220500 frames, whose end becomes the lead-out.
    const Bytes file = fixtures::Encode(fixtures::Signal(5 * 44100, 2, 16), e);
    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(1, file.data(), 0, file.size(), 0);
    ASSERT_NE(0u, h) << zevo_error();
    const ZevoFlacCueSheet *sheet = Sheet(h);
    if (c.record) {
        ASSERT_NE(nullptr, sheet);
        // Three tracks and the lead-out, which the text does not name and the reader adds.
        EXPECT_EQ(4u, sheet->track_count);
        EXPECT_EQ(3u, sheet->tracks[1].index_count);
        EXPECT_EQ(5u * 44100, sheet->tracks[3].offset_frames); // the lead-out
    } else {
        // One fault refuses the whole text; the tracks before it are not handed out as a partial
        // record.
        EXPECT_EQ(nullptr, sheet);
    }
    // Checked for good and bad texts alike: a refused cue sheet must not cost any audio, so all
    // 882000 bytes still come out.
    EXPECT_EQ(5u * 44100 * 4, fixtures::ReadAll(h).size());
    zevo_stream_free(h);
}

INSTANTIATE_TEST_SUITE_P(Texts, MalformedText, testing::ValuesIn(TextCases()),
                         [](const testing::TestParamInfo<TextCase> &p) { return std::string(p.param.name); });

} // namespace
