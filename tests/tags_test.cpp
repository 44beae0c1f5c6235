// The tag list (TAGS_VORBIS) and the vendor string (TAGS_VENDOR), byte for
// byte, from files with hand-made VORBIS_COMMENT blocks: comments with NULs,
// empty comments, several blocks, empty and cut vendor strings.
#include "fixtures.h"
#include "reference.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <FLAC/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

// Makes a string from a literal that holds NULs. The plain constructor would stop at the first
// one, so "AB\0CD" needs its size, 5, which leaves out the literal's own terminator.
std::string S(const char *text, size_t size)
{
    return std::string(text, size);
}

struct CommentBlock {
    std::string vendor;
    std::vector<std::string> comments;
};

// A native file whose STREAMINFO is followed by exactly these VORBIS_COMMENT
// blocks, then a PADDING block, then the audio.
Bytes WithCommentBlocks(const std::vector<CommentBlock> &blocks)
{
    // Encoded once and shared by all cases; each call splits it into its own layout, so editing
    // the blocks never touches the cached bytes.
    static const Bytes plain = [] {
        fixtures::Encoding e;
        e.vorbis_block = false;
        return fixtures::Encode(fixtures::Signal(3000, 2, 16), e);
    }();
    fixtures::NativeLayout layout = fixtures::Split(plain);
    layout.blocks.resize(1); // STREAMINFO alone
    // Type 4 is VORBIS_COMMENT. The blocks keep the order of the case, which matters because later
    // blocks override earlier ones in the expected results.
    for (const CommentBlock &b : blocks)
        layout.blocks.push_back(fixtures::MetadataBlock(4, fixtures::VorbisCommentPayload(b.vendor, b.comments)));
    // Type 1 is PADDING, placed here so that a comment block is not the last metadata before the
    // audio.
    layout.blocks.push_back(fixtures::MetadataBlock(1, Bytes(16, 0)));
    return fixtures::Join(layout);
}

// A null answer and an empty string are kept apart, so a test can tell a missing list or vendor
// from one that is there but empty.
struct Tags {
    bool made = false;
    std::optional<std::string> list;   // the list's bytes, or none for null
    std::optional<std::string> vendor; // up to its NUL, or none for null
};

// Opens the bytes as a stream through the user callbacks and copies both tags into strings before
// freeing it, since the stream owns the storage the pointers refer to. If no stream is made, the
// result has made false and the caller can still print the host's error.
Tags TagsOf(const Bytes &bytes)
{
    fixtures::ScriptedSource source;
    source.data = bytes;
    Tags t;
    // The stream reads from the local source, so it must be freed before this function returns.
    const StreamHandle h = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0, &fixtures::ScriptedSource::procs,
                                                          &source);
    if (!h)
        return t;
    t.made = true;
    if (const char *list = zevo_stream_tags(h, TAGS_VORBIS))
        t.list = fixtures::TagListBytes(list);
    if (const char *vendor = zevo_stream_tags(h, TAGS_VENDOR))
        t.vendor = vendor;
    // Asking again gives the same storage: the stream keeps it.
    EXPECT_EQ(zevo_stream_tags(h, TAGS_VORBIS), zevo_stream_tags(h, TAGS_VORBIS));
    zevo_stream_free(h);
    return t;
}

// One row of the table: the comment blocks to write, then the list and vendor the plugin must
// report for them.
struct TagCase {
    const char *name;
    std::vector<CommentBlock> blocks;
    std::optional<std::string> list;
    std::optional<std::string> vendor;
};

// Wraps the list in an optional so that rows can mix it with std::nullopt. One entry "A=1" becomes
// five bytes: the text, its NUL and the closing NUL.
std::optional<std::string> List(const std::vector<std::string> &entries)
{
    return fixtures::TagListOf(entries);
}

// Longer than 255 bytes and without an equals sign. It stands in the first or the second block, so
// that the replacing list is once much shorter and once much longer than the list it replaces.
const std::string k300(300, 'x');

// The rows fix how blocks combine. A comment ends at its first NUL and is dropped if nothing is
// left: "AB\0CD" and "EF=1" give the nine bytes AB, NUL, EF=1, NUL, NUL. A later block with
// comments replaces the list, or removes it when all of them are empty, while a block without
// comments leaves it alone. An empty vendor string likewise keeps the earlier vendor.
std::vector<TagCase> TagCases()
{
    // 70005 bytes in all, more than a 16-bit length can hold; the next one, at 305 bytes, passes
    // the 8-bit limit.
    const std::string long_a = "LONG=" + std::string(70000, 'a');
    const std::string long_b = "OTHER=" + std::string(299, 'b');
    return {
        {"NoCommentBlock", {}, std::nullopt, std::nullopt},
        {"VendorWithoutComments", {{"vendor-x", {}}}, std::nullopt, "vendor-x"},
        {"OneEightByteComment", {{"v", {"ABCDEFGH"}}}, S("ABCDEFGH\0\0", 10), "v"},
        {"NulInsideACommentCutsIt", {{"v", {S("AB\0CD", 5), "EF=1"}}}, S("AB\0EF=1\0\0", 9), "v"},
        {"NulAtTheEndOfAComment", {{"v", {S("AB=1\0", 5), "C=2"}}}, List({"AB=1", "C=2"}), "v"},
        {"LongCommentsUpToTheirLengths", {{"v", {long_a, long_b, "Z=9"}}}, List({long_a, long_b, "Z=9"}), "v"},
        {"EmptyCommentsLeftOut",
         {{"v", {"A=1", "", "B=2", S("\0hidden", 7), "", "C=3"}}},
         List({"A=1", "B=2", "C=3"}),
         "v"},
        {"EmptyFirstComment", {{"v", {"", "A=1", "B=2"}}}, List({"A=1", "B=2"}), "v"},
        {"EmptyLastComment", {{"v", {"A=1", ""}}}, List({"A=1"}), "v"},
        {"OnlyEmptyComments", {{"v", {"", S("\0x", 2), S("\0", 1)}}}, std::nullopt, "v"},
        {"EmptyVendorAlone", {{"", {"A=1"}}}, List({"A=1"}), std::nullopt},
        {"VendorWithNulIsCut", {{S("ab\0cd", 5), {"A=1"}}}, List({"A=1"}), "ab"},
        {"SecondBlockReplacesListAndVendor", {{"v1", {"A=1", "B=2"}}, {"v2", {"C=3"}}}, List({"C=3"}), "v2"},
        {"SecondBlockLongerList", {{"v1", {"A=1"}}, {"v2", {k300, "D=4", "E=5"}}}, List({k300, "D=4", "E=5"}), "v2"},
        {"SecondBlockShorterList", {{"v1", {k300, "B=2"}}, {"v2", {"C"}}}, List({"C"}), "v2"},
        {"SecondBlockWithoutCommentsKeepsList", {{"v1", {"A=1", "B=2"}}, {"v2", {}}}, List({"A=1", "B=2"}), "v2"},
        {"SecondBlockWithOnlyEmptyCommentsEmptiesList",
         {{"v1", {"A=1"}}, {"v2", {"", S("\0z", 2)}}},
         std::nullopt,
         "v2"},
        {"SecondBlockWithEmptyVendorKeepsVendor", {{"v1", {"A=1"}}, {"", {"C=3"}}}, List({"C=3"}), "v1"},
        {"SecondBlockEmptyAltogether", {{"v1", {"A=1"}}, {"", {}}}, List({"A=1"}), "v1"},
        {"SecondVendorCutAtNul", {{"v1", {"A=1"}}, {S("v2\0tail", 7), {}}}, List({"A=1"}), "v2"},
        {"ThreeBlocksLastWithCommentsWins",
         {{"v1", {"A=1"}}, {"", {}}, {"v3", {"C=3", "", "D=4"}}},
         List({"C=3", "D=4"}),
         "v3"},
        {"EmptyCommentsAfterAListLeaveNoneThenABlockWithoutCommentsKeepsThat",
         {{"v1", {"A=1", "B=2"}}, {"v2", {""}}, {"", {}}},
         std::nullopt,
         "v2"},
        {"ListAfterABlockOfEmptyComments",
         {{"v1", {"A=1"}}, {"v2", {"", ""}}, {"v3", {"C=3"}}},
         List({"C=3"}),
         "v3"},
    };
}

class TagList : public testing::TestWithParam<TagCase> {};

TEST_P(TagList, ByteForByte)
{
    const TagCase &c = GetParam();
    const Tags t = TagsOf(WithCommentBlocks(c.blocks));
    // Stops here when no stream was made, as the comparisons below would then only report missing
    // tags.
    ASSERT_TRUE(t.made) << zevo_error();
    EXPECT_EQ(t.list, c.list);
    EXPECT_EQ(t.vendor, c.vendor);
}

// The case names become part of the test names, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Blocks, TagList, testing::ValuesIn(TagCases()),
                         [](const testing::TestParamInfo<TagCase> &p) { return std::string(p.param.name); });

// Empty comments scattered among many: every non-empty one is still in the
// list, in order, however many empty ones came before it.
TEST(TagListEmptyEntries, EveryLaterCommentStays)
{
    std::vector<std::string> comments, kept;
    for (unsigned i = 0; i < 200; i++) {
        // An empty entry goes in before every third comment, 67 in all, by turns one that starts
        // with a NUL (0, 6, 12) and one of length zero (3, 9, 15).
        if (i % 3 == 0)
            comments.push_back(i % 2 ? std::string() : S("\0gone", 5));
        // Lengths vary from one comment to the next, so an error in the running offset shows up:
        // 17 gives "N17=" with no value, 20 gives "N20=qqq".
        const std::string c = "N" + std::to_string(i) + "=" + std::string(i % 17, 'q');
        comments.push_back(c);
        kept.push_back(c);
    }
    const Tags t = TagsOf(WithCommentBlocks({{"vendor", comments}}));
    ASSERT_TRUE(t.made);
    EXPECT_EQ(t.list, fixtures::TagListOf(kept));
}

// Files written the ordinary way, native and Ogg: libFLAC's own vendor string.
TEST(TagListEncoded, NativeAndOgg)
{
    for (bool ogg : {false, true}) {
        SCOPED_TRACE(ogg ? "ogg" : "native");
        fixtures::Encoding e;
        e.ogg = ogg;
        // "EMPTY=" has a name but no value. It is not an empty comment, so it must stay in the
        // list.
        e.comments = {"TITLE=Tags", "ARTIST=Someone", "EMPTY="};
        const Tags t = TagsOf(fixtures::Encode(fixtures::Signal(3000, 2, 16), e));
        ASSERT_TRUE(t.made);
        EXPECT_EQ(t.list, fixtures::TagListOf({"TITLE=Tags", "ARTIST=Someone", "EMPTY="}));
        EXPECT_EQ(t.vendor, std::string(FLAC__VENDOR_STRING));
    }
}

// ---- The testbench ----------------------------------------------------------------

uint32_t Le32(const Bytes &b, size_t at)
{
    // Throws instead of reading past the payload; the last position allowed is four bytes before
    // its end.
    if (at + 4 > b.size())
        throw std::runtime_error("VORBIS_COMMENT payload too short");
    // Lengths in this block are little-endian, unlike the rest of FLAC metadata: the bytes 1, 2,
    // 0, 0 give 513. Each byte is widened first so that the shift by 24 stays unsigned.
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// The list and vendor a native file's VORBIS_COMMENT blocks should give, read
// here by hand: each block with comments replaces the list (with none when
// every comment is empty), each with a non-empty vendor string replaces the
// vendor. False when the file has
// no such block.
bool ExpectedFromBlocks(const Bytes &file, Tags *out)
{
    const fixtures::NativeLayout layout = fixtures::Split(file);
    bool any = false;
    for (const Bytes &block : layout.blocks) {
        // The top bit of a block's first byte marks the last metadata block, so it is masked off:
        // 0x04 and 0x84 are both comment blocks.
        if ((block[0] & 0x7F) != 4)
            continue;
        any = true;
        // Skips the block header: one byte for the type and three for the length.
        const Bytes payload(block.begin() + 4, block.end());
        size_t at = 0;
        const uint32_t vendor_length = Le32(payload, at);
        at += 4;
        const std::string vendor(payload.begin() + static_cast<long>(at),
                                 payload.begin() + static_cast<long>(at + vendor_length));
        at += vendor_length;
        const uint32_t count = Le32(payload, at);
        at += 4;
        // Started afresh for each block, because a block's comments replace the earlier list and
        // are not added to it.
        std::vector<std::string> kept;
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t length = Le32(payload, at);
            at += 4;
            std::string text(payload.begin() + static_cast<long>(at),
                             payload.begin() + static_cast<long>(at + length));
            at += length;
            // Without a NUL, find gives npos and substr keeps the whole text; a text that starts
            // with a NUL becomes empty and is left out.
            text = text.substr(0, text.find('\0'));
            if (!text.empty())
                kept.push_back(text);
        }
        // A count of zero takes neither branch, so the list of an earlier block survives.
        if (!kept.empty())
            out->list = fixtures::TagListOf(kept);
        else if (count != 0)
            out->list.reset();
        if (!vendor.empty())
            out->vendor = vendor.substr(0, vendor.find('\0'));
    }
    return any;
}

TEST(TestbenchTags, RepeatingCommentsGiveTheLastBlocksList)
{
    const std::string path = fixtures::TestbenchDir() + "/54 - 1000x repeating VORBISCOMMENT.flac";
    if (!std::ifstream(path))
        GTEST_SKIP() << "the decoder testbench is not at " << fixtures::TestbenchDir();
    const Bytes file = fixtures::ReadFile(path);
    Tags expected;
    ASSERT_TRUE(ExpectedFromBlocks(file, &expected));
    // Without this, a missing list on both sides would compare equal and the test would prove
    // nothing.
    ASSERT_TRUE(expected.list.has_value());
    const Tags t = TagsOf(file);
    ASSERT_TRUE(t.made);
    EXPECT_EQ(t.list, expected.list);
    EXPECT_EQ(t.vendor, expected.vendor);
    // Makes sure the comparison above covered a long list and not a trivial one.
    EXPECT_GT(expected.list->size(), 20000u);
}

TEST(TestbenchTags, EveryFileGivesTheListOfItsCommentBlocks)
{
    const std::vector<std::string> files = fixtures::TestbenchFiles();
    if (files.empty())
        GTEST_SKIP() << "the decoder testbench is not at " << fixtures::TestbenchDir();
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        const Bytes file = fixtures::ReadFile(path);
        Tags expected;
        // The result is not needed: for a file without comment blocks, expected keeps no list and
        // no vendor, and the stream must report the same.
        ExpectedFromBlocks(file, &expected);
        const Tags t = TagsOf(file);
        ASSERT_TRUE(t.made) << zevo_error();
        EXPECT_EQ(t.list, expected.list);
        EXPECT_EQ(t.vendor, expected.vendor);
    }
}

} // namespace
