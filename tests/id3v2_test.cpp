// Native FLAC files with an ID3v2 tag in front, as some taggers write them:
// recognised past the tag, they play, answer and move exactly as the same file
// without the tag. A tag followed by anything but "fLaC", a tag whose size
// points past the end, a header that is no valid ID3v2 header, and a tag on a
// source that cannot move past it are refused with ERR_UNRECOGNISED_FORMAT,
// and the source is left at its start for the host's other plugins.
#include "fixtures.h"
#include "seek_support.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

// An ID3v2 tag of `version` (3 or 4) with a TIT2 frame and `padding` zero
// bytes, a footer when asked (version 4 only). `size_bytes` overrides the
// header's syncsafe size field.
Bytes Id3v2Tag(uint8_t version, size_t padding, bool footer, const Bytes *size_bytes = nullptr)
{
    Bytes body;
    const std::string title = std::string(1, '\x03') + "A title";
    body.insert(body.end(), {'T', 'I', 'T', '2', 0, 0, 0, static_cast<uint8_t>(title.size()), 0, 0});
    body.insert(body.end(), title.begin(), title.end());
    body.insert(body.end(), padding, 0);
    const size_t size = body.size();
    const uint8_t header[10] = {'I', 'D', '3', version, 0, static_cast<uint8_t>(footer ? 0x10 : 0),
                                static_cast<uint8_t>((size >> 21) & 0x7F), static_cast<uint8_t>((size >> 14) & 0x7F),
                                static_cast<uint8_t>((size >> 7) & 0x7F), static_cast<uint8_t>(size & 0x7F)};
    Bytes tag(10 + size + (footer ? 10 : 0));
    std::copy(header, header + 10, tag.begin());
    if (size_bytes)
        std::copy(size_bytes->begin(), size_bytes->end(), tag.begin() + 6);
    std::copy(body.begin(), body.end(), tag.begin() + 10);
    if (footer) {
        // The footer repeats the header with "3DI" in place of "ID3".
        std::copy(tag.begin(), tag.begin() + 10, tag.end() - 10);
        std::copy_n("3DI", 3, tag.end() - 10);
    }
    return tag;
}

Bytes Joined(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

const fixtures::SeekSubject &Plain()
{
    static const fixtures::SeekSubject subject = [] {
        fixtures::Encoding e;
        e.comments = {"TITLE=behind a tag", "ARTIST=someone"};
        e.seek_points = 10;
        return fixtures::FixtureSubject(5 * 44100, e, false);
    }();
    return subject;
}

struct PrefixedCase {
    const char *name;
    uint8_t version;
    size_t padding;
    bool footer;
};

class Id3v2Prefixed : public ::testing::TestWithParam<PrefixedCase> {};

// The prefixed file plays the same bytes, reports the same length, tags,
// vendor, type and depth, and moves land on the same samples.
TEST_P(Id3v2Prefixed, PlaysAndMovesAsTheFileWithoutIt)
{
    const PrefixedCase &c = GetParam();
    const fixtures::SeekSubject &plain = Plain();
    const Bytes prefixed = Joined(Id3v2Tag(c.version, c.padding, c.footer), plain.image);

    const StreamHandle with = ZEVO_FLAC_StreamCreateFile(1, prefixed.data(), 0, prefixed.size(), 0);
    ASSERT_NE(0u, with) << "error " << zevo_error();
    const StreamHandle without = fixtures::OpenSubject(plain);
    ASSERT_NE(0u, without);

    HostStreamInfo a{}, b{};
    ASSERT_TRUE(zevo_stream_info(with, &a));
    ASSERT_TRUE(zevo_stream_info(without, &b));
    EXPECT_EQ(STREAM_TYPE_FLAC, a.type);
    EXPECT_EQ(b.depth, a.depth);
    EXPECT_EQ(b.rate, a.rate);
    EXPECT_EQ(b.channels, a.channels);
    EXPECT_EQ(zevo_stream_length(without, POS_BYTES), zevo_stream_length(with, POS_BYTES));
    EXPECT_EQ(fixtures::TagListBytes(zevo_stream_tags(without, TAGS_VORBIS)),
              fixtures::TagListBytes(zevo_stream_tags(with, TAGS_VORBIS)));
    EXPECT_STREQ(zevo_stream_tags(without, TAGS_VENDOR), zevo_stream_tags(with, TAGS_VENDOR));

    const Bytes played = fixtures::ReadToEnd(with);
    EXPECT_EQ(plain.expected, played) << "the prefixed file plays other bytes";

    std::mt19937_64 random(5);
    const uint32_t fb = plain.frame_bytes;
    for (int i = 0; i < 20; i++) {
        const uint64_t target = (random() % plain.sample_frames()) * fb;
        SCOPED_TRACE("move to byte " + std::to_string(target));
        ASSERT_EQ(1, zevo_stream_set_position(with, target, POS_BYTES)) << "error " << zevo_error();
        const Bytes got = fixtures::ReadUpTo(with, 5000u * fb);
        EXPECT_TRUE(fixtures::SameBytesFrom(plain.expected, target, got, fb));
    }
    zevo_stream_free(with);
    zevo_stream_free(without);
}

INSTANTIATE_TEST_SUITE_P(Tags, Id3v2Prefixed,
                         ::testing::Values(PrefixedCase{"Version3", 3, 1000, false},
                                           PrefixedCase{"Version4WithFooter", 4, 300, true},
                                           PrefixedCase{"LargeTag", 3, 300000, false},
                                           PrefixedCase{"NoPadding", 4, 0, false}),
                         [](const ::testing::TestParamInfo<PrefixedCase> &p) { return std::string(p.param.name); });

struct RefusedCase {
    const char *name;
    Bytes image;
    bool unseekable;
};

std::vector<RefusedCase> RefusedCases()
{
    const Bytes &flac = Plain().image;
    const Bytes mp3_frames = [] {
        Bytes b;
        for (int i = 0; i < 50; i++) {
            b.insert(b.end(), {0xFF, 0xFB, 0x90, 0x64});
            b.insert(b.end(), 413, static_cast<uint8_t>(i));
        }
        return b;
    }();
    const Bytes tag = Id3v2Tag(3, 100, false);
    const Bytes past_end = {0x7F, 0x7F, 0x7F, 0x7F};
    const Bytes not_syncsafe = {0x00, 0x00, 0x80, 0x10};
    Bytes bad_version = Joined(tag, flac);
    bad_version[3] = 0xFF;
    Bytes ogg_behind = Joined(tag, flac);
    std::copy_n("OggS", 4, ogg_behind.begin() + static_cast<long>(tag.size()));
    return {
        {"Mp3BehindTheTag", Joined(tag, mp3_frames), false},
        {"SizePastTheEnd", Joined(Id3v2Tag(3, 100, false, &past_end), flac), false},
        {"SizeNotSyncsafe", Joined(Id3v2Tag(3, 100, false, &not_syncsafe), flac), false},
        {"VersionFF", bad_version, false},
        {"OggBehindTheTag", ogg_behind, false},
        {"TagOnly", tag, false},
        {"HeaderCutShort", Bytes(tag.begin(), tag.begin() + 7), false},
        {"SourceCannotMovePastTheTag", Joined(tag, flac), true},
    };
}

class Id3v2Refused : public ::testing::TestWithParam<RefusedCase> {};

// Through the entry's creation routine over a source the host opened: the
// refusal leaves the source open, at its start, for another plugin; through a
// creator, the source is closed.
TEST_P(Id3v2Refused, IsRefusedAndTheSourceLeftAtItsStart)
{
    const RefusedCase &c = GetParam();
    auto *create = reinterpret_cast<PluginCreateProc *>(const_cast<void *>(ZEVOplugin(PLUGIN_QUERY_CREATE)));
    ASSERT_NE(nullptr, create);

    fixtures::ScriptedSource source;
    source.data = c.image;
    source.refuse_seeks = c.unseekable;
    const uint64_t open_before = zevo_source_count();
    HostFile file = _.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &fixtures::ScriptedSource::procs, &source, 1);
    ASSERT_NE(nullptr, file);
    _.HostSetError(ERR_NONE);
    EXPECT_EQ(0u, create(file, 0));
    EXPECT_EQ(ERR_UNRECOGNISED_FORMAT, zevo_error());
    if (!c.unseekable) {
        EXPECT_EQ(0u, _.FilePosition(file, FILEPOS_CURRENT)) << "the source was not rewound";
    }
    EXPECT_EQ(0u, source.closes.load());
    _.FileClose(file);
    EXPECT_EQ(1u, source.closes.load());

    fixtures::ScriptedSource again;
    again.data = c.image;
    again.refuse_seeks = c.unseekable;
    EXPECT_EQ(0u, ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0, &fixtures::ScriptedSource::procs, &again));
    EXPECT_EQ(ERR_UNRECOGNISED_FORMAT, zevo_error());
    EXPECT_EQ(1u, again.closes.load());
    EXPECT_EQ(open_before, zevo_source_count());
}

INSTANTIATE_TEST_SUITE_P(Tags, Id3v2Refused, ::testing::ValuesIn(RefusedCases()),
                         [](const ::testing::TestParamInfo<RefusedCase> &p) { return std::string(p.param.name); });

} // namespace
