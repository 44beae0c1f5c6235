// Pictures through the tag query, against what metaflac lists and exports
// of files made with `flac --picture`: every field and the data byte for
// byte, native and Ogg, PICTURE blocks and METADATA_BLOCK_PICTURE comments;
// a picture asked for in mid-playback leaves the audio as it was; a live
// source with and without ZEVOFLAC_KEEP_PICTURES; a chained Ogg source's
// links each with pictures of their own.
#include "fixtures.h"
#include "metadata_files.h"
#include "reference.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator keeps its own count (sanitizer/allocator_interface.h,
// which not every compiler installs).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;
using fixtures::ListedPicture;
using fixtures::PicturePlan;

const PicturePlan kFront{3, "image/png", "Front", 32, 24, 24, 0, 3000, 11};
const PicturePlan kBack{4, "image/jpeg", "Back \xC3\xBC", 16, 16, 24, 0, 700, 12};
const PicturePlan kIndexed{18, "image/gif", "", 8, 8, 8, 16, 100, 13};
const PicturePlan kLarge{3, "image/png", "Six megabytes", 2000, 1500, 24, 0, 6u << 20, 14};

ListedPicture Listed(const PicturePlan &plan)
{
    ListedPicture p;
    p.type = plan.type;
    p.mime = plan.mime;
    p.description = plan.description;
    p.width = plan.width;
    p.height = plan.height;
    p.depth = plan.depth;
    p.colors = plan.colors;
    p.data = fixtures::PictureData(plan);
    p.data_length = p.data.size();
    return p;
}

struct PictureFile {
    std::string path;
    std::vector<ListedPicture> expected; // in the order the plugin answers them
    bool comment_last = false;           // the last expected picture is a comment's
};

// The files, made once: each native one's pictures as metaflac lists them,
// the Ogg twin's the same (metaflac reads no Ogg), then the comment's.
const std::map<std::string, PictureFile> &Files()
{
    static const std::map<std::string, PictureFile> files = [] {
        const std::string dir = fixtures::TempDir();
        const std::string several = fixtures::PictureOption(dir, kFront) + " " + fixtures::PictureOption(dir, kBack) +
                                    " " + fixtures::PictureOption(dir, kIndexed);
        const std::string large = fixtures::PictureOption(dir, kLarge);
        const std::string comment_file = dir + "/comment.txt";
        const std::string comment_text = fixtures::PictureComment(kBack);
        fixtures::WriteFile(comment_file, Bytes(comment_text.begin(), comment_text.end()));
        const std::string comment = "--tag-from-file=" + fixtures::Quote("METADATA_BLOCK_PICTURE=" + comment_file);
        std::map<std::string, PictureFile> out;
        for (const char *container : {"native", "ogg"}) {
            const bool ogg = std::string(container) == "ogg";
            const std::string ext = ogg ? ".oga" : ".flac";
            const std::string flag = ogg ? "--ogg " : "";
            const auto make = [&](const std::string &name, const std::string &options) {
                return fixtures::FlacFile(dir, name + ext, flag + options);
            };
            out[std::string(container) + " several"] = {make("several", several), {}, false};
            out[std::string(container) + " 6 MB"] = {make("large", large), {}, false};
            out[std::string(container) + " comment only"] = {make("comment", comment), {Listed(kBack)}, true};
            out[std::string(container) + " block and comment"] = {
                make("both", fixtures::PictureOption(dir, kFront) + " " + comment), {}, true};
            out[std::string(container) + " none"] = {make("none", ""), {}, false};
        }
        for (const char *name : {"several", "6 MB", "block and comment"}) {
            PictureFile &native = out[std::string("native ") + name];
            std::vector<ListedPicture> listed = fixtures::MetaflacPictures(native.path);
            if (native.comment_last)
                listed.push_back(Listed(kBack));
            native.expected = listed;
            out[std::string("ogg ") + name].expected = listed;
        }
        return out;
    }();
    return files;
}

const ZevoFlacPictures *Count(StreamHandle h)
{
    return reinterpret_cast<const ZevoFlacPictures *>(zevo_stream_tags(h, TAGS_FLAC_PICTURES));
}

const ZevoFlacPicture *Picture(StreamHandle h, uint32_t i)
{
    return reinterpret_cast<const ZevoFlacPicture *>(zevo_stream_tags(h, TAGS_FLAC_PICTURE + i));
}

// Every field of the answer against the listing; the data too when `data`.
void ExpectPicture(const ZevoFlacPicture *got, const ListedPicture &want, bool from_comment, bool data)
{
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(want.type, got->type);
    EXPECT_EQ(want.mime, got->mime);
    EXPECT_EQ(want.description, got->description);
    EXPECT_EQ(want.width, got->width);
    EXPECT_EQ(want.height, got->height);
    EXPECT_EQ(want.depth, got->depth);
    EXPECT_EQ(want.colors, got->colors);
    EXPECT_EQ(want.data_length, got->data_bytes);
    EXPECT_EQ(from_comment ? 1u : 0u, got->from_comment);
    if (!data) {
        EXPECT_EQ(nullptr, got->data);
        return;
    }
    ASSERT_NE(nullptr, got->data);
    EXPECT_TRUE(Bytes(got->data, got->data + got->data_bytes) == want.data) << "data differs from metaflac's export";
}

void ExpectPictures(StreamHandle h, const PictureFile &file, bool data)
{
    const ZevoFlacPictures *count = Count(h);
    ASSERT_NE(nullptr, count);
    ASSERT_EQ(file.expected.size(), count->count);
    uint32_t front = count->count;
    for (uint32_t i = 0; i < count->count; i++)
        if (file.expected[i].type == 3 && front == count->count)
            front = i;
    EXPECT_EQ(front, count->front_cover);
    for (uint32_t i = 0; i < count->count; i++) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const bool comment = file.comment_last && i + 1 == count->count;
        ExpectPicture(Picture(h, i), file.expected[i], comment, data || comment);
        // Asked again: the same answer.
        EXPECT_EQ(Picture(h, i), Picture(h, i));
    }
    EXPECT_EQ(nullptr, Picture(h, count->count));
    EXPECT_EQ(Count(h), count);
}

class Pictures : public testing::TestWithParam<std::string> {};

TEST_P(Pictures, AsMetaflacListsAndExportsThem)
{
    const PictureFile &file = Files().at(GetParam());
    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(0, file.path.c_str(), 0, 0, 0);
    ASSERT_NE(0u, h) << zevo_error();
    ExpectPictures(h, file, true);
    zevo_stream_free(h);
}

// Bytes of heap storage in use in the process now.
uint64_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Opening a file with a 6 MB picture holds no picture: what the stream holds
// once made is far below it; asking for the picture adds it, once.
TEST(PictureMemory, HeldOnlyOnceAskedFor)
{
    const PictureFile &file = Files().at("native 6 MB");
    const uint64_t before = HeapInUse();
    // The keep flag changes nothing for a source that can be read again.
    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(0, file.path.c_str(), 0, 0, ZEVOFLAC_KEEP_PICTURES);
    ASSERT_NE(0u, h);
    const uint64_t opened = HeapInUse();
    EXPECT_LT(opened - before, uint64_t{1} << 20) << "the stream holds " << opened - before << " bytes once made";
    ASSERT_NE(nullptr, Picture(h, 0));
    const uint64_t asked = HeapInUse();
    EXPECT_GE(asked - opened, kLarge.bytes);
    EXPECT_LT(asked - opened, kLarge.bytes + (uint64_t{1} << 20));
    ASSERT_NE(nullptr, Picture(h, 0));
    EXPECT_EQ(asked, HeapInUse()) << "asked again, the picture was read again";
    RecordProperty("held_once_made", std::to_string(opened - before));
    zevo_stream_free(h);
}

// Pictures asked for between reads, in the middle of playback, change none
// of the audio: the decode equals one that never asked.
TEST_P(Pictures, AskedInMidPlaybackLeaveTheAudioAsItWas)
{
    const PictureFile &file = Files().at(GetParam());
    const StreamHandle plain = ZEVO_FLAC_StreamCreateFile(0, file.path.c_str(), 0, 0, 0);
    ASSERT_NE(0u, plain);
    const Bytes expected = fixtures::ReadAll(plain);
    zevo_stream_free(plain);
    EXPECT_EQ(fixtures::kDiscFrames * 4, expected.size());

    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(0, file.path.c_str(), 0, 0, 0);
    ASSERT_NE(0u, h);
    Bytes got;
    std::vector<uint8_t> buffer(12345);
    unsigned reads = 0;
    while (!zevo_stream_ended(h)) {
        const uint64_t n = zevo_stream_read(h, buffer.data(), buffer.size());
        ASSERT_NE(ZEVO_FAIL64, n);
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(n));
        // Each picture first asked for at another point of the stream.
        const ZevoFlacPictures *count = Count(h);
        if (++reads % 20 == 3 && count && reads / 20 < count->count) {
            ASSERT_NE(nullptr, Picture(h, reads / 20));
        }
    }
    EXPECT_TRUE(got == expected) << "the audio changed: " << got.size() << " bytes against " << expected.size();
    ExpectPictures(h, file, true);
    zevo_stream_free(h);
}

INSTANTIATE_TEST_SUITE_P(Files, Pictures,
                         testing::Values("native several", "native 6 MB", "native comment only",
                                         "native block and comment", "native none", "ogg several", "ogg 6 MB",
                                         "ogg comment only", "ogg block and comment", "ogg none"),
                         [](const testing::TestParamInfo<std::string> &p) {
                             std::string name;
                             for (char c : p.param)
                                 if (std::isalnum(static_cast<unsigned char>(c)))
                                     name += c;
                             return name;
                         });

// A source that cannot be read again: a live one that cannot move, or one
// still arriving when the stream is made. Without the keep flag it tells
// its pictures' fields and no data; with it, everything.
struct LiveCase {
    const char *name;
    const char *file;
    bool arriving; // still arriving (seekable); else live and unable to move
    bool keep;
};

class LivePictures : public testing::TestWithParam<LiveCase> {};

TEST_P(LivePictures, DataOnlyWhenKept)
{
    const LiveCase &c = GetParam();
    const PictureFile &file = Files().at(c.file);
    fixtures::ScriptedSource source;
    source.data = fixtures::ReadFile(file.path);
    if (c.arriving) {
        source.pending_until_read = true;
    } else {
        source.refuse_seeks = true;
        source.flags = FILE_FLAG_STREAM;
    }
    const StreamHandle h = ZEVO_FLAC_StreamCreateFileUser(
        c.arriving ? FILE_SYSTEM_BUFFER : FILE_SYSTEM_NOBUFFER, c.keep ? ZEVOFLAC_KEEP_PICTURES : 0u,
        &fixtures::ScriptedSource::procs, &source);
    ASSERT_NE(0u, h) << zevo_error();
    // The keep flag is the plugin's: the stream never has it.
    HostStreamInfo info{};
    ASSERT_TRUE(zevo_stream_info(h, &info));
    EXPECT_EQ(0u, info.flags & ZEVOFLAC_KEEP_PICTURES);
    ExpectPictures(h, file, c.keep);
    const unsigned seeks = source.seeks;
    const Bytes audio = fixtures::ReadAll(h);
    EXPECT_EQ(seeks, source.seeks) << "the source was moved";
    EXPECT_EQ(fixtures::kDiscFrames * 4, audio.size());
    zevo_stream_free(h);
}

INSTANTIATE_TEST_SUITE_P(Sources, LivePictures,
                         testing::Values(LiveCase{"NativeLive", "native several", false, false},
                                         LiveCase{"NativeLiveKept", "native several", false, true},
                                         LiveCase{"NativeLiveKept6MB", "native 6 MB", false, true},
                                         LiveCase{"NativeArriving", "native block and comment", true, false},
                                         LiveCase{"NativeArrivingKept", "native block and comment", true, true},
                                         LiveCase{"OggLive", "ogg several", false, false},
                                         LiveCase{"OggLiveKept", "ogg several", false, true},
                                         LiveCase{"OggArrivingKept6MB", "ogg 6 MB", true, true}),
                         [](const testing::TestParamInfo<LiveCase> &p) { return std::string(p.param.name); });

// A source that moved at creation and will not move when a picture is asked
// for (a server that takes no ranges): the picture answers null, and
// playback goes on as it was.
TEST(PictureRefusedMove, LeavesPlaybackAsItWas)
{
    for (const char *name : {"native several", "ogg several"}) {
        SCOPED_TRACE(name);
        const PictureFile &file = Files().at(name);
        fixtures::ScriptedSource source;
        source.data = fixtures::ReadFile(file.path);
        const StreamHandle h = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0,
                                                              &fixtures::ScriptedSource::procs, &source);
        ASSERT_NE(0u, h);
        std::vector<uint8_t> first(10000);
        ASSERT_EQ(first.size(), zevo_stream_read(h, first.data(), first.size()));
        source.refuse_seeks = true;
        ASSERT_NE(nullptr, Count(h));
        EXPECT_EQ(3u, Count(h)->count);
        EXPECT_EQ(nullptr, Picture(h, 0));
        const Bytes rest = fixtures::ReadAll(h);
        EXPECT_EQ(fixtures::kDiscFrames * 4, first.size() + rest.size());
        // Once the source moves again, the picture is read.
        source.refuse_seeks = false;
        ExpectPicture(Picture(h, 0), file.expected[0], false, true);
        zevo_stream_free(h);
    }
}

// Comments that do not hold a whole picture are not counted; those that do,
// around them, are.
TEST(CommentPictures, OnlyWholeOnesCount)
{
    const std::string good = "METADATA_BLOCK_PICTURE=" + fixtures::PictureComment(kBack);
    std::string bad_char = good;
    bad_char[40] = '*';
    const std::string cut = good.substr(0, good.size() - 4);
    const std::string odd = good.substr(0, good.size() - 1);
    PicturePlan longer = kIndexed;
    longer.bytes = 101;
    // A head claiming one byte more data than the text holds: the plan of
    // 101 bytes, its last group of data cut.
    std::string claims_more = "METADATA_BLOCK_PICTURE=" + fixtures::PictureComment(longer);
    claims_more.resize(claims_more.size() - 4);
    fixtures::Encoding e;
    e.comments = {"TITLE=x", bad_char, cut, odd, claims_more, "METADATA_BLOCK_PICTURE=", "METADATA_BLOCK_PICTURE=====",
                  "metadata_block_picture=" + fixtures::PictureComment(kIndexed), good};
    const Bytes file = fixtures::Encode(fixtures::Signal(5000, 2, 16), e);
    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(1, file.data(), 0, file.size(), 0);
    ASSERT_NE(0u, h);
    PictureFile expected;
    expected.expected = {Listed(kIndexed), Listed(kBack)};
    const ZevoFlacPictures *count = Count(h);
    ASSERT_NE(nullptr, count);
    ASSERT_EQ(2u, count->count);
    EXPECT_EQ(2u, count->front_cover);
    for (uint32_t i = 0; i < 2; i++)
        ExpectPicture(Picture(h, i), expected.expected[i], true, true);
    zevo_stream_free(h);
}

// Two links, each with pictures of its own: a link's answers are its own,
// and those of the link played before stay as they were.
TEST(ChainedPictures, EachLinkItsOwnAndEarlierAnswersStay)
{
    const std::string dir = fixtures::TempDir();
    const Bytes first = fixtures::ReadFile(fixtures::FlacFile(
        dir, "first.oga", "--ogg --serial-number=5 " + fixtures::PictureOption(dir, kFront) + " " +
                              fixtures::PictureOption(dir, kBack)));
    const Bytes second = fixtures::ReadFile(
        fixtures::FlacFile(dir, "second.oga", "--ogg --serial-number=6 " + fixtures::PictureOption(dir, kIndexed)));
    Bytes chain = first;
    chain.insert(chain.end(), second.begin(), second.end());
    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(1, chain.data(), 0, chain.size(), 0);
    ASSERT_NE(0u, h) << zevo_error();

    const ZevoFlacPictures *count = Count(h);
    ASSERT_NE(nullptr, count);
    ASSERT_EQ(2u, count->count);
    const ZevoFlacPicture *front = Picture(h, 0);
    ExpectPicture(front, Listed(kFront), false, true);
    const Bytes front_data(front->data, front->data + front->data_bytes);

    // Into the second link.
    std::vector<uint8_t> buffer(65536);
    const uint64_t link_bytes = fixtures::kDiscFrames * 4;
    for (uint64_t read = 0; read <= link_bytes;) {
        const uint64_t n = zevo_stream_read(h, buffer.data(), buffer.size());
        ASSERT_NE(ZEVO_FAIL64, n);
        ASSERT_NE(0u, n);
        read += n;
    }
    const ZevoFlacPictures *second_count = Count(h);
    ASSERT_NE(nullptr, second_count);
    EXPECT_EQ(1u, second_count->count);
    EXPECT_EQ(1u, second_count->front_cover);
    ExpectPicture(Picture(h, 0), Listed(kIndexed), false, true);
    EXPECT_EQ(nullptr, Picture(h, 1));
    // The first link's answers, as they were.
    EXPECT_EQ(2u, count->count);
    EXPECT_TRUE(Bytes(front->data, front->data + front->data_bytes) == front_data);

    // Back in the first link: the answers given there.
    ASSERT_TRUE(zevo_stream_set_position(h, 4000, POS_BYTES));
    EXPECT_EQ(count, Count(h));
    EXPECT_EQ(front, Picture(h, 0));
    ExpectPicture(Picture(h, 1), Listed(kBack), false, true);
    zevo_stream_free(h);
}

} // namespace
