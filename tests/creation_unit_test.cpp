// Creation when storage runs out: every allocation creation makes is made to
// fail in turn (FlacFailAllocation), over files with tags and a vendor string.
// Each attempt either fails cleanly (0, ERR_MEMORY, the source handled once,
// nothing leaked: the sanitizer build's LeakSanitizer sees to that) or gives a
// stream that plays to its end with the same audio and at most a shortened
// tag list or no vendor string.
#include "decode/flac_stream.h"

#include "fixtures.h"
#include "reference.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

struct AllocFixture {
    const char *name;
    Bytes file;
    std::vector<int32_t> signal;
    std::set<std::string> lists;                 // tag lists a stream may end up with (besides the full one)
    std::string full_list;                       // the list when nothing fails
    std::set<std::optional<std::string>> vendors; // vendor strings a stream may end up with
    std::string full_vendor;
};

const std::vector<std::string> kComments = {"TITLE=Allocation", "ARTIST=Someone", "ALBUM=" + std::string(600, 'a'),
                                            "DATE=2024", "COMMENT=last"};

// Every list made of the first k comments, k >= 1.
std::set<std::string> Prefixes(const std::vector<std::string> &comments)
{
    std::set<std::string> out;
    for (size_t k = 1; k <= comments.size(); k++)
        out.insert(fixtures::TagListOf(
            std::vector<std::string>(comments.begin(), comments.begin() + static_cast<long>(k))));
    return out;
}

AllocFixture OneBlock(bool ogg)
{
    AllocFixture f;
    f.name = ogg ? "OggOneBlock" : "NativeOneBlock";
    f.signal = fixtures::Signal(5000, 2, 16, 3);
    fixtures::Encoding e;
    e.ogg = ogg;
    e.blocksize = 1152;
    e.comments = kComments;
    f.file = fixtures::Encode(f.signal, e);
    f.full_list = fixtures::TagListOf(kComments);
    f.lists = Prefixes(kComments);
    f.lists.insert(std::string()); // no list at all
    f.full_vendor = FLAC__VENDOR_STRING;
    f.vendors = {f.full_vendor, std::nullopt};
    return f;
}

// Two comment blocks: the second replaces the first's list and vendor, so a
// failure in the first leaves no trace, and one in the second leaves the first
// list whole or a part of the second.
AllocFixture TwoBlocks()
{
    AllocFixture f;
    f.name = "NativeTwoBlocks";
    f.signal = fixtures::Signal(5000, 2, 16, 3);
    fixtures::Encoding e;
    e.blocksize = 1152;
    e.vorbis_block = false;
    fixtures::NativeLayout layout = fixtures::Split(fixtures::Encode(f.signal, e));
    layout.blocks.resize(1); // STREAMINFO alone: the encoder writes a comment block of its own
    const std::vector<std::string> first = {"A=1", "B=" + std::string(300, 'b')};
    layout.blocks.insert(layout.blocks.begin() + 1,
                         fixtures::MetadataBlock(4, fixtures::VorbisCommentPayload("first vendor", first)));
    layout.blocks.insert(layout.blocks.begin() + 2,
                         fixtures::MetadataBlock(4, fixtures::VorbisCommentPayload("second vendor", kComments)));
    f.file = fixtures::Join(layout);
    f.full_list = fixtures::TagListOf(kComments);
    f.lists = Prefixes(kComments);
    f.lists.insert(fixtures::TagListOf(first));
    f.full_vendor = "second vendor";
    f.vendors = {f.full_vendor, std::nullopt};
    return f;
}

const AllocFixture &Fixture(int which)
{
    static const AllocFixture fixtures_[] = {OneBlock(false), OneBlock(true), TwoBlocks()};
    return fixtures_[which];
}

PluginCreateProc *EntryRoutine()
{
    return reinterpret_cast<PluginCreateProc *>(const_cast<void *>(ZEVOplugin(PLUGIN_QUERY_CREATE)));
}

class AllocationFailure : public testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(AllocationFailure, EachFailureIsCleanOrTheStreamPlaysOn)
{
    const auto [which, through_entry] = GetParam();
    const AllocFixture &f = Fixture(which);
    const Bytes expected = fixtures::As16Bit(f.signal, 16);

    unsigned failed = 0, shortened = 0, without_vendor = 0, whole = 0;
    long n = 0;
    for (;; n++) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        fixtures::ScriptedSource source;
        source.data = f.file;
        HostFile file = nullptr;
        if (through_entry) {
            file = _.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, &fixtures::ScriptedSource::procs, &source, 1);
            ASSERT_NE(file, nullptr);
        }
        _.HostSetError(ERR_HANDLE);
        FlacFailAllocation(n);
        const StreamHandle h = through_entry
                                   ? EntryRoutine()(file, 0)
                                   : ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0,
                                                                    &fixtures::ScriptedSource::procs, &source);
        const int32_t error = zevo_error();
        const long made = FlacFailAllocation(-1);

        if (!h) {
            failed++;
            EXPECT_EQ(error, ERR_MEMORY);
            if (through_entry) {
                EXPECT_EQ(source.closes.load(), 0u) << "the routine leaves the source to the host";
                _.FileClose(file);
            }
            EXPECT_EQ(source.closes.load(), 1u);
        } else {
            EXPECT_EQ(error, ERR_NONE);
            const std::string list = fixtures::TagListBytes(zevo_stream_tags(h, TAGS_VORBIS));
            const char *vendor_text = zevo_stream_tags(h, TAGS_VENDOR);
            const std::optional<std::string> vendor =
                vendor_text ? std::optional<std::string>(vendor_text) : std::nullopt;
            EXPECT_TRUE(list == f.full_list || f.lists.count(list)) << "not a prefix of the list: " << list;
            EXPECT_TRUE(f.vendors.count(vendor)) << (vendor ? *vendor : std::string("(null)"));
            if (list != f.full_list)
                shortened++;
            if (!vendor)
                without_vendor++;
            if (list == f.full_list && vendor == f.full_vendor)
                whole++;
            EXPECT_EQ(fixtures::ReadAll(h), expected);
            EXPECT_TRUE(zevo_stream_ended(h));
            zevo_stream_free(h);
            EXPECT_EQ(source.closes.load(), 1u);
        }
        if (made < n + 1)
            break; // allocation n was never made: creation is past its last one
        ASSERT_LT(n, 1000) << "creation keeps allocating";
    }
    std::cout << f.name << (through_entry ? " (entry routine)" : " (creator)") << ": " << n << " allocations, "
              << failed << " clean failures, " << shortened << " shortened lists, " << without_vendor
              << " without vendor" << std::endl;
    // The walk met each kind of outcome: the record and decoder failing, the
    // tag copies failing, and finally nothing failing.
    EXPECT_GE(failed, 2u);
    EXPECT_GE(shortened, 1u);
    EXPECT_GE(without_vendor, 1u);
    EXPECT_GE(whole, 1u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AllocationFailure, testing::Combine(testing::Values(0, 1, 2), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>> &p) {
                             return std::string(Fixture(std::get<0>(p.param)).name) +
                                    (std::get<1>(p.param) ? "_EntryRoutine" : "_Creator");
                         });

} // namespace
