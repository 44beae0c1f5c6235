// Chained Ogg FLAC: links joined end to end (files concatenated, internet
// radio starting a new stream at every track change), each encoded here with
// libFLAC's Ogg encoder under its own serial number. The stream plays every
// link whole, one after another with no gap and no sample twice; its length is
// the links' totals added up; moves land sample-exactly in any link; the tags
// are the link's being played, and the link record tells of every link change. A
// link of another sample rate ends the stream, which tells where it begins.
// A link that multiplexes a Vorbis stream beside its FLAC one plays the FLAC.
#include "chains.h"
#include "decode_checks.h"
#include "fixtures.h"
#include "reference.h"
#include "seek_support.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

using fixtures::Chain;
using fixtures::LinkPlan;
using fixtures::MakeChain;
using fixtures::ThreeLinks;

// Which link holds output sample frame `frame`.
size_t LinkAt(const Chain &chain, uint64_t frame)
{
    size_t link = 0;
    while (link + 1 < chain.link_start.size() && chain.link_start[link + 1] <= frame)
        link++;
    return link;
}

// The same links, all under the serial number of the first.
std::vector<LinkPlan> OneSerial(std::vector<LinkPlan> links)
{
    for (LinkPlan &link : links)
        link.serial = links.front().serial;
    return links;
}

enum class Via { Memory, Unseekable };

StreamHandle Open(const Bytes &image, Via via, fixtures::ScriptedSource *source, uint32_t flags)
{
    if (via == Via::Memory)
        return ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), flags);
    source->data = image;
    source->refuse_seeks = true;
    source->max_read = 5000;
    return ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, flags, &fixtures::ScriptedSource::procs, source);
}

struct PlayCase {
    const char *name;
    std::vector<LinkPlan> links;
    bool as_float;
    Via via;
};

void PrintTo(const PlayCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChainedPlay : public ::testing::TestWithParam<PlayCase> {};

// Played whole, link by link: each link's bytes exactly, its tags while it
// plays, the link record telling where each begins, and the length the links add up to.
TEST_P(ChainedPlay, PlaysEveryLinkWithItsTags)
{
    const PlayCase &c = GetParam();
    const Chain chain = MakeChain(c.links, c.as_float);
    const uint32_t fb = chain.frame_bytes;
    fixtures::ScriptedSource source;
    const StreamHandle handle = Open(chain.image, c.via, &source, c.as_float ? FLAG_FLOAT_SAMPLES : 0u);
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    if (c.via == Via::Memory) {
        EXPECT_EQ(chain.expected.size(), zevo_stream_length(handle, POS_BYTES)) << "the links' totals added up";
    }

    Bytes out;
    for (size_t link = 0; link < c.links.size(); link++) {
        SCOPED_TRACE("link " + std::to_string(link));
        const uint64_t end = link + 1 < c.links.size() ? chain.link_start[link + 1] * fb : chain.expected.size();
        // Into the link by one byte frame, to see it is the one playing.
        const Bytes first = fixtures::ReadUpTo(handle, fb);
        out.insert(out.end(), first.begin(), first.end());
        EXPECT_EQ(chain.tags[link], fixtures::TagListBytes(zevo_stream_tags(handle, TAGS_VORBIS)));
        ZevoLinkInfo info{};
        ASSERT_TRUE(zevo_stream_link(handle, &info));
        EXPECT_EQ(link, info.link);
        EXPECT_EQ(link, info.changes);
        EXPECT_EQ(chain.link_start[link] * fb, info.position);
        EXPECT_EQ(link == 0 ? 0u : chain.offsets[link], info.source_offset);
        EXPECT_EQ(0u, info.refused);
        const Bytes rest = fixtures::ReadUpTo(handle, end - out.size());
        out.insert(out.end(), rest.begin(), rest.end());
        ASSERT_EQ(end, out.size());
    }
    const Bytes tail = fixtures::ReadToEnd(handle);
    EXPECT_TRUE(tail.empty());
    EXPECT_EQ(1, zevo_stream_ended(handle));
    EXPECT_TRUE(out == chain.expected) << fixtures::FirstDifference(out, chain.expected);
    EXPECT_EQ(chain.expected.size(), zevo_stream_length(handle, POS_BYTES));
    zevo_stream_free(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainedPlay,
    ::testing::Values(PlayCase{"TwoLinks", {ThreeLinks()[0], ThreeLinks()[1]}, false, Via::Memory},
                      PlayCase{"ThreeLinks", ThreeLinks(), false, Via::Memory},
                      PlayCase{"ThreeLinksFloat", ThreeLinks(), true, Via::Memory},
                      PlayCase{"ThreeLinksWithoutTotals", ThreeLinks(false), false, Via::Memory},
                      PlayCase{"LinkWithoutTags",
                               {ThreeLinks()[0], LinkPlan{30000, 44100, 4004, true, {}}, ThreeLinks()[2]},
                               false,
                               Via::Memory},
                      PlayCase{"ThreeLinksLive", ThreeLinks(), false, Via::Unseekable},
                      PlayCase{"ThreeLinksLiveWithoutTotals", ThreeLinks(false), true, Via::Unseekable},
                      // A live stream reconnected from its start, or an encoder
                      // restarted under the same serial number: each opening
                      // begins a link of its own.
                      PlayCase{"ThreeLinksLiveOneSerial", OneSerial(ThreeLinks(false)), false, Via::Unseekable}),
    [](const ::testing::TestParamInfo<PlayCase> &p) { return std::string(p.param.name); });

// Every answer the stream hands out stays valid, and reads as it did, until
// the stream is freed, however it has played on or moved since: each link's
// tags as the application took them, the vendor strings, the link records.
// Asked again with nothing changed, a query gives the same pointer; a link
// played again answers with the tags it gave before. The link record tells,
// at every link and after moves across links, which link plays, where it
// begins in the output and in the source, and how many links are known.
TEST(ChainedAnswers, StayValidAndUnchangedUntilFree)
{
    struct Held {
        const char *pointer;
        std::string bytes;
    };
    const Chain chain = MakeChain(ThreeLinks(), false);
    const uint32_t fb = chain.frame_bytes;
    for (const Via via : {Via::Memory, Via::Unseekable}) {
        SCOPED_TRACE(via == Via::Memory ? "seekable" : "live");
        fixtures::ScriptedSource source;
        const StreamHandle handle = Open(chain.image, via, &source, 0);
        ASSERT_NE(0u, handle) << "error " << zevo_error();
        std::vector<Held> held;
        std::vector<const char *> tags_of(3, nullptr);
        auto link_record = [&] {
            const char *answer = zevo_stream_tags(handle, TAGS_FLAC_LINK);
            EXPECT_NE(nullptr, answer);
            ZevoFlacLink record{};
            if (answer)
                std::memcpy(&record, answer, sizeof record);
            return std::make_pair(answer, record);
        };
        Bytes out;
        for (uint32_t link = 0; link < 3; link++) {
            SCOPED_TRACE("link " + std::to_string(link));
            const Bytes got = fixtures::ReadUpTo(handle, (chain.link_start[link] + 1000) * fb - out.size());
            out.insert(out.end(), got.begin(), got.end());
            const auto [answer, record] = link_record();
            EXPECT_EQ(link, record.link);
            EXPECT_EQ(link, record.changes);
            EXPECT_EQ(chain.link_start[link] * fb, record.position);
            EXPECT_EQ(chain.offsets[link], record.source_offset);
            EXPECT_EQ(via == Via::Memory ? 3u : link + 1, record.links);
            EXPECT_EQ(via == Via::Memory ? 1u : 0u, record.all_known);
            EXPECT_EQ(0u, record.refused);
            EXPECT_EQ(answer, link_record().first) << "nothing changed, yet a new record";
            const char *tags = zevo_stream_tags(handle, TAGS_VORBIS);
            const char *vendor = zevo_stream_tags(handle, TAGS_VENDOR);
            ASSERT_NE(nullptr, tags);
            ASSERT_NE(nullptr, vendor);
            EXPECT_EQ(chain.tags[link], fixtures::TagListBytes(tags));
            tags_of[link] = tags;
            held.push_back({tags, fixtures::TagListBytes(tags)});
            held.push_back({vendor, vendor});
            held.push_back({answer, std::string(answer, sizeof(ZevoFlacLink))});
        }
        const Bytes rest = fixtures::ReadToEnd(handle);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_TRUE(out == chain.expected) << fixtures::FirstDifference(out, chain.expected);
        if (via == Via::Memory) {
            // Back across links: the records follow, and each link answers
            // with the tags it gave the first time.
            for (const uint32_t link : {0u, 1u, 0u, 2u}) {
                SCOPED_TRACE("moved into link " + std::to_string(link));
                ASSERT_TRUE(zevo_stream_set_position(handle, (chain.link_start[link] + 77) * fb, POS_BYTES));
                const auto [answer, record] = link_record();
                EXPECT_EQ(link, record.link);
                EXPECT_EQ(chain.link_start[link] * fb, record.position);
                EXPECT_EQ(chain.offsets[link], record.source_offset);
                EXPECT_EQ(tags_of[link], zevo_stream_tags(handle, TAGS_VORBIS));
                held.push_back({answer, std::string(answer, sizeof(ZevoFlacLink))});
                const Bytes got = fixtures::ReadUpTo(handle, 3000u * fb);
                EXPECT_TRUE(fixtures::SameBytesFrom(chain.expected, (chain.link_start[link] + 77) * fb, got, fb));
            }
        }
        for (const Held &h : held)
            EXPECT_EQ(0, std::memcmp(h.pointer, h.bytes.data(), h.bytes.size())) << "an answer changed";
        zevo_stream_free(handle);
    }
}

// Finding the links at creation, over chains of every shape: links shorter
// than a read and links of many megabytes, small pages and large, totals in
// STREAMINFO or only in the last granule. The length before anything plays is
// the links' totals added up, a move to the first sample of each link lands
// there with its tags, and creation reads a small part of a large file.
struct LayoutCase {
    const char *name;
    std::vector<unsigned> seconds_x10; // each link's length in tenths of a second
    unsigned blocksize;
    bool totals;
    std::vector<unsigned> keep_last_percent = {100}; // the file cut short inside its last link, at
                                                      // each of these (a partial download)
};

void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.name;
}

class ChainedLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ChainedLayout, LinksAreFoundAtCreation)
{
    const LayoutCase &c = GetParam();
    std::vector<LinkPlan> links;
    for (size_t i = 0; i < c.seconds_x10.size(); i++)
        links.push_back({c.seconds_x10[i] * 4410 + static_cast<unsigned>(i), 44100, static_cast<long>(500 + i),
                         c.totals, {"LINK=" + std::to_string(i)}});
    Chain chain = MakeChain(links, false, c.blocksize, 0);
    const Bytes whole = chain.image;
    for (const unsigned keep : c.keep_last_percent) {
        SCOPED_TRACE("the last link kept to " + std::to_string(keep) + " %");
        const size_t last = chain.offsets.back();
        chain.image.assign(whole.begin(), whole.begin() + static_cast<long>(last + (whole.size() - last) * keep / 100));
        fixtures::ScriptedSource source;
        source.data = chain.image;
        const StreamHandle handle =
            ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0, &fixtures::ScriptedSource::procs, &source);
        ASSERT_NE(0u, handle) << "error " << zevo_error();
        const uint64_t read_at_creation = source.bytes_read.load();
        EXPECT_EQ(chain.expected.size(), zevo_stream_length(handle, POS_BYTES));
        if (chain.image.size() > 8u << 20) {
            EXPECT_LT(read_at_creation, chain.image.size() / 2) << "creation read most of the file";
        }
        for (size_t link = 0; link < links.size(); link++) {
            SCOPED_TRACE("link " + std::to_string(link));
            ASSERT_EQ(1, zevo_stream_set_position(handle, chain.link_start[link] * 4, POS_BYTES))
                << "error " << zevo_error();
            EXPECT_EQ(chain.tags[link], fixtures::TagListBytes(zevo_stream_tags(handle, TAGS_VORBIS)));
            const Bytes got = fixtures::ReadUpTo(handle, 2000u * 4);
            EXPECT_TRUE(fixtures::SameBytesFrom(chain.expected, chain.link_start[link] * 4, got, 4));
        }
        // The last link plays to its end as libFLAC's own decode of its bytes.
        ASSERT_EQ(1, zevo_stream_set_position(handle, chain.link_start.back() * 4, POS_BYTES));
        const Bytes tail = fixtures::ReadToEnd(handle);
        const Bytes last_link(chain.image.begin() + static_cast<long>(last), chain.image.end());
        const Bytes want = fixtures::As16Bit(fixtures::DecodeWithLibflac(last_link).samples, 16);
        EXPECT_TRUE(tail == want) << fixtures::FirstDifference(tail, want);
        zevo_stream_free(handle);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ChainedLayout,
    ::testing::Values(LayoutCase{"TinyLinks", {1, 2, 1, 3, 1}, 4096, true},
                      LayoutCase{"TinyAndLarge", {1, 300, 2, 250, 1}, 4096, true},
                      LayoutCase{"LargeLinks", {300, 300, 300}, 4096, true},
                      LayoutCase{"SmallPages", {50, 80, 40}, 192, true},
                      LayoutCase{"LargeLinksWithoutTotals", {250, 300, 200}, 4096, false},
                      LayoutCase{"SmallPagesWithoutTotals", {30, 60, 20, 40}, 576, false},
                      LayoutCase{"LastLinkCutShort", {20, 30, 80}, 4096, true, {23, 50, 61, 71, 88, 97}},
                      LayoutCase{"OneLinkCutShort", {80}, 4096, true, {23, 50, 61, 71, 88, 97}}),
    [](const ::testing::TestParamInfo<LayoutCase> &p) { return std::string(p.param.name); });

// Moves into every link and across its boundaries, then seeded random ones:
// each lands exactly and plays on into the links after it; the tags and the
// link the host reports are the landing link's.
TEST(ChainedMoves, LandExactlyInAnyLink)
{
    for (const bool totals : {true, false}) {
        SCOPED_TRACE(totals ? "with totals" : "without totals");
        const Chain chain = MakeChain(ThreeLinks(totals), false);
        const uint32_t fb = chain.frame_bytes;
        const uint64_t frames = chain.expected.size() / fb;
        const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, chain.image.data(), 0, chain.image.size(), 0);
        ASSERT_NE(0u, handle) << "error " << zevo_error();
        ASSERT_EQ(chain.expected.size(), zevo_stream_length(handle, POS_BYTES));

        std::vector<uint64_t> targets = {0, frames - 1};
        for (size_t link = 1; link < chain.link_start.size(); link++)
            for (const int64_t d : {-1, 0, 1, 4096, -4097})
                targets.push_back(static_cast<uint64_t>(static_cast<int64_t>(chain.link_start[link]) + d));
        std::mt19937_64 random(17);
        for (int i = 0; i < 40; i++)
            targets.push_back(random() % frames);

        for (size_t i = 0; i < targets.size(); i++) {
            const uint64_t frame = targets[i];
            SCOPED_TRACE("move to sample frame " + std::to_string(frame));
            ASSERT_EQ(1, zevo_stream_set_position(handle, frame * fb, POS_BYTES)) << "error " << zevo_error();
            const size_t link = LinkAt(chain, frame);
            EXPECT_EQ(chain.tags[link], fixtures::TagListBytes(zevo_stream_tags(handle, TAGS_VORBIS)));
            ZevoLinkInfo info{};
            ASSERT_TRUE(zevo_stream_link(handle, &info));
            EXPECT_EQ(link, info.link);
            // Far enough to cross into the next link from near a boundary.
            const bool to_end = i % 9 == 8;
            const uint64_t want = to_end ? chain.expected.size() - frame * fb
                                         : std::min<uint64_t>(9000u * fb, chain.expected.size() - frame * fb);
            const Bytes got = to_end ? fixtures::ReadToEnd(handle) : fixtures::ReadUpTo(handle, want);
            ASSERT_EQ(want, got.size());
            ASSERT_TRUE(fixtures::SameBytesFrom(chain.expected, frame * fb, got, fb));
        }
        EXPECT_EQ(0, zevo_stream_set_position(handle, frames * fb, POS_BYTES));
        zevo_stream_free(handle);
    }
}

// A chained file cut short inside its last link, whose STREAMINFO still
// announces it whole: a move from the first link into the missing part sets
// the decoder up for the last link, and its seek fails. The move changes
// nothing: the first link's tags, the bytes that follow, the length.
TEST(ChainedMoves, FailedMoveIntoAnotherLinkChangesNothing)
{
    const Chain chain = MakeChain(ThreeLinks(), false);
    const uint32_t fb = chain.frame_bytes;
    const size_t cut = chain.offsets[2] + (chain.image.size() - chain.offsets[2]) / 2;
    const Bytes image(chain.image.begin(), chain.image.begin() + static_cast<long>(cut));
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), 0);
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    const uint64_t announced = zevo_stream_length(handle, POS_BYTES);
    ASSERT_EQ(chain.expected.size(), announced);

    const Bytes head = fixtures::ReadUpTo(handle, 5000u * fb);
    const uint64_t target = (chain.expected.size() / fb - 300) * fb;
    EXPECT_EQ(0, zevo_stream_set_position(handle, target, POS_BYTES));
    EXPECT_EQ(ERR_BAD_POSITION, zevo_error());
    EXPECT_EQ(chain.tags[0], fixtures::TagListBytes(zevo_stream_tags(handle, TAGS_VORBIS)));
    ZevoLinkInfo info{};
    ASSERT_TRUE(zevo_stream_link(handle, &info));
    EXPECT_EQ(0u, info.link);
    EXPECT_EQ(0u, info.changes);
    EXPECT_EQ(announced, zevo_stream_length(handle, POS_BYTES));
    EXPECT_EQ(head.size(), zevo_stream_position(handle));

    // On through the first link and into the second, exactly.
    const uint64_t further = chain.link_start[2] * fb - head.size();
    const Bytes rest = fixtures::ReadUpTo(handle, further);
    ASSERT_EQ(further, rest.size());
    EXPECT_TRUE(fixtures::SameBytesFrom(chain.expected, head.size(), rest, fb));
    zevo_stream_free(handle);
}

// A link the stream cannot carry (another sample rate) ends it where the link
// begins, with the exact length; the link record tells where, and the rest opens
// as a stream of its own from there. A failed move into the refused part
// changes nothing.
TEST(ChainedRefusal, AnotherRateEndsTheStreamAtItsLink)
{
    std::vector<LinkPlan> links = {ThreeLinks()[0], {48000 * 2, 48000, 5005, true, {"TITLE=faster"}}};
    const Chain chain = MakeChain(links, false);
    const uint64_t first_bytes = chain.link_start[1] * chain.frame_bytes;
    for (const Via via : {Via::Memory, Via::Unseekable}) {
        SCOPED_TRACE(via == Via::Memory ? "seekable" : "live");
        fixtures::ScriptedSource source;
        const StreamHandle handle = Open(chain.image, via, &source, 0);
        ASSERT_NE(0u, handle) << "error " << zevo_error();
        if (via == Via::Memory) {
            EXPECT_EQ(first_bytes, zevo_stream_length(handle, POS_BYTES));
            EXPECT_EQ(0, zevo_stream_set_position(handle, first_bytes + 400, POS_BYTES));
        }
        const Bytes out = fixtures::ReadToEnd(handle);
        EXPECT_EQ(1, zevo_stream_ended(handle));
        const Bytes want(chain.expected.begin(), chain.expected.begin() + static_cast<long>(first_bytes));
        EXPECT_TRUE(out == want) << fixtures::FirstDifference(out, want);
        EXPECT_EQ(first_bytes, zevo_stream_length(handle, POS_BYTES));
        ZevoLinkInfo info{};
        ASSERT_TRUE(zevo_stream_link(handle, &info));
        EXPECT_EQ(1u, info.refused);
        EXPECT_EQ(0u, info.link);
        EXPECT_EQ(0u, info.source_offset);
        EXPECT_EQ(chain.offsets[1], info.refused_offset);
        EXPECT_EQ(0u, info.position);
        if (via == Via::Memory) {
            // A move back clears the refusal: the stream plays up to that link
            // again, and ends there again.
            ASSERT_TRUE(zevo_stream_set_position(handle, 0, POS_BYTES));
            ASSERT_TRUE(zevo_stream_link(handle, &info));
            EXPECT_EQ(0u, info.refused);
            EXPECT_EQ(chain.offsets[1], info.refused_offset) << "where it lies is still known";
            const Bytes again = fixtures::ReadToEnd(handle);
            EXPECT_TRUE(again == want) << fixtures::FirstDifference(again, want);
            ASSERT_TRUE(zevo_stream_link(handle, &info));
            EXPECT_EQ(1u, info.refused);
        }
        zevo_stream_free(handle);

        const StreamHandle rest = ZEVO_FLAC_StreamCreateFile(1, chain.image.data(), info.refused_offset,
                                                             chain.image.size() - info.refused_offset, 0);
        ASSERT_NE(0u, rest) << "error " << zevo_error();
        HostStreamInfo hi{};
        ASSERT_TRUE(zevo_stream_info(rest, &hi));
        EXPECT_EQ(48000u, hi.rate);
        const Bytes second = fixtures::ReadToEnd(rest);
        const Bytes want_second(chain.expected.begin() + static_cast<long>(first_bytes), chain.expected.end());
        EXPECT_TRUE(second == want_second) << fixtures::FirstDifference(second, want_second);
        zevo_stream_free(rest);
    }
}

// Two files of the decoder testbench, put into Ogg by the flac tool under two
// serial numbers and joined: the stream plays both whole, equal to the flac
// tool's decodes of the two one after the other.
TEST(ChainedTestbench, TwoFilesJoinedPlayAsTheirOwnDecodes)
{
    const std::vector<std::string> names = {"01 - blocksize 4096.flac", "06 - blocksize 512.flac"};
    const std::string dir = fixtures::TestbenchDir();
    if (!fixtures::HaveProgram("flac"))
        GTEST_SKIP() << "the flac tool is not installed";
    Bytes joined, expected;
    const std::string temp = fixtures::TempDir();
    for (size_t i = 0; i < names.size(); i++) {
        const std::string path = dir + "/" + names[i];
        if (!std::ifstream(path))
            GTEST_SKIP() << "the decoder testbench is not at " << dir;
        const std::string ogg = temp + "/link" + std::to_string(i) + ".oga";
        ASSERT_EQ(0, fixtures::Run("flac -s -f --ogg --serial-number=" + std::to_string(900 + i) + " -o " +
                                   fixtures::Quote(ogg) + " " + fixtures::Quote(path) + " 2>&1"));
        const Bytes image = fixtures::ReadFile(ogg);
        joined.insert(joined.end(), image.begin(), image.end());
        const fixtures::Reference ref = fixtures::ReferenceDecode(path);
        ASSERT_EQ(16u, ref.bits);
        const Bytes out = fixtures::As16Bit(ref.samples, ref.bits);
        expected.insert(expected.end(), out.begin(), out.end());
    }
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, joined.data(), 0, joined.size(), 0);
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    EXPECT_EQ(expected.size(), zevo_stream_length(handle, POS_BYTES));
    const Bytes out = fixtures::ReadToEnd(handle);
    EXPECT_TRUE(out == expected) << fixtures::FirstDifference(out, expected);
    ZevoLinkInfo info{};
    ASSERT_TRUE(zevo_stream_link(handle, &info));
    EXPECT_EQ(1u, info.changes);
    zevo_stream_free(handle);
}

// More links than the table holds: the source plays as a live one, every link
// whole, one after another, with the last link's tags at the end.
TEST(ChainedMany, MoreLinksThanTheTableHoldsPlayAsALiveStream)
{
    std::vector<LinkPlan> links;
    for (unsigned i = 0; i < 300; i++)
        links.push_back({600 + i, 44100, static_cast<long>(10000 + i), true, {"TRACKNUMBER=" + std::to_string(i)}});
    const Chain chain = MakeChain(links, false);
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, chain.image.data(), 0, chain.image.size(), 0);
    ASSERT_NE(0u, handle) << "error " << zevo_error();
    const Bytes out = fixtures::ReadToEnd(handle);
    EXPECT_TRUE(out == chain.expected) << fixtures::FirstDifference(out, chain.expected);
    EXPECT_EQ(chain.expected.size(), zevo_stream_length(handle, POS_BYTES));
    EXPECT_EQ(chain.tags.back(), fixtures::TagListBytes(zevo_stream_tags(handle, TAGS_VORBIS)));
    ZevoLinkInfo info{};
    ASSERT_TRUE(zevo_stream_link(handle, &info));
    EXPECT_EQ(299u, info.changes);
    EXPECT_EQ(chain.link_start.back() * chain.frame_bytes, info.position);
    zevo_stream_free(handle);
}

// ---- a Vorbis stream multiplexed beside the FLAC one -------------------------

// The pages of a short Vorbis stream of `serial`, encoded with libvorbis.
std::vector<Bytes> VorbisPages(int serial, unsigned frames)
{
    vorbis_info vi;
    vorbis_info_init(&vi);
    EXPECT_EQ(0, vorbis_encode_init_vbr(&vi, 2, 44100, 0.3f));
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);

    std::vector<Bytes> pages;
    ogg_page og;
    auto take = [&](bool flush) {
        while (flush ? ogg_stream_flush(&os, &og) : ogg_stream_pageout(&os, &og)) {
            Bytes page(og.header, og.header + og.header_len);
            page.insert(page.end(), og.body, og.body + og.body_len);
            pages.push_back(page);
        }
    };
    ogg_packet header, comments, code;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
    ogg_stream_packetin(&os, &header);
    take(true); // the BOS page holds the identification header alone
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &code);
    take(true);

    for (unsigned done = 0; done <= frames; done += 1024) {
        const unsigned n = done < frames ? std::min(1024u, frames - done) : 0;
        if (n) {
            float **buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (unsigned i = 0; i < n; i++) {
                buffer[0][i] = 0.25f * std::sin(0.01f * static_cast<float>(done + i));
                buffer[1][i] = 0.25f * std::cos(0.013f * static_cast<float>(done + i));
            }
        }
        vorbis_analysis_wrote(&vd, static_cast<int>(n));
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet))
                ogg_stream_packetin(&os, &packet);
        }
        take(false);
        if (!n)
            break;
    }
    take(true);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return pages;
}

// The pages of an Ogg image, each whole.
std::vector<Bytes> PagesOf(const Bytes &image)
{
    std::vector<size_t> at = fixtures::OggPageOffsets(image);
    at.push_back(image.size());
    std::vector<Bytes> pages;
    for (size_t i = 0; i + 1 < at.size(); i++)
        pages.emplace_back(image.begin() + static_cast<long>(at[i]), image.begin() + static_cast<long>(at[i + 1]));
    return pages;
}

// Vorbis first: its BOS page, then FLAC's, then the rest of both interleaved.
Bytes Multiplexed(const std::vector<Bytes> &vorbis, const std::vector<Bytes> &flac)
{
    Bytes out;
    auto put = [&out](const Bytes &page) { out.insert(out.end(), page.begin(), page.end()); };
    put(vorbis[0]);
    put(flac[0]);
    size_t v = 1, f = 1;
    while (v < vorbis.size() || f < flac.size()) {
        if (v < vorbis.size())
            put(vorbis[v++]);
        if (f < flac.size())
            put(flac[f++]);
        if (f < flac.size())
            put(flac[f++]);
    }
    return out;
}

TEST(Multiplexed, PlaysTheFlacStreamBesideVorbis)
{
    const std::vector<int32_t> signal = fixtures::Signal(44100 * 3, 2, 16, 31);
    fixtures::Encoding e;
    e.ogg = true;
    e.ogg_serial = 77;
    e.comments = {"TITLE=beside vorbis"};
    const Bytes flac = fixtures::Encode(signal, e);
    const Bytes image = Multiplexed(VorbisPages(55, 44100 * 3), PagesOf(flac));
    ASSERT_EQ(0, std::memcmp(image.data() + 28, "\x01vorbis", 7)) << "the first stream is the Vorbis one";
    const Bytes expected = fixtures::As16Bit(signal, 16);
    const uint32_t fb = 4;

    for (const Via via : {Via::Memory, Via::Unseekable}) {
        SCOPED_TRACE(via == Via::Memory ? "seekable" : "live");
        fixtures::ScriptedSource source;
        const StreamHandle handle = Open(image, via, &source, 0);
        ASSERT_NE(0u, handle) << "error " << zevo_error();
        HostStreamInfo info{};
        ASSERT_TRUE(zevo_stream_info(handle, &info));
        EXPECT_EQ(STREAM_TYPE_FLAC_OGG, info.type);
        EXPECT_EQ(fixtures::TagListOf({"TITLE=beside vorbis"}),
                  fixtures::TagListBytes(zevo_stream_tags(handle, TAGS_VORBIS)));
        if (via == Via::Memory) {
            EXPECT_EQ(expected.size(), zevo_stream_length(handle, POS_BYTES));
            for (const uint64_t frame : {uint64_t{44100}, uint64_t{100}, uint64_t{44100 * 3 - 5}}) {
                ASSERT_EQ(1, zevo_stream_set_position(handle, frame * fb, POS_BYTES)) << "error " << zevo_error();
                const Bytes got = fixtures::ReadUpTo(handle, 3000u * fb);
                EXPECT_TRUE(fixtures::SameBytesFrom(expected, frame * fb, got, fb));
            }
            ASSERT_EQ(1, zevo_stream_set_position(handle, 0, POS_BYTES));
        }
        const Bytes out = fixtures::ReadToEnd(handle);
        EXPECT_TRUE(out == expected) << fixtures::FirstDifference(out, expected);
        zevo_stream_free(handle);
    }
}

} // namespace
