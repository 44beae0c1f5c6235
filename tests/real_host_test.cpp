// The plugin as a real host sees it: a host whose function table has
// functions of its own in every slot the plugin interface does not list. The
// tests run the stand-in host in strict mode, where each of those slots traps
// (names the slot and aborts), so any path of the plugin that calls one fails
// here. One table of sources, each made by a creator of its own, through every
// operation an application has: creation, reads in both sample forms, moves
// (across links where there are several), every query, free.
#include "chains.h"
#include "decode_checks.h"
#include "fixtures.h"
#include "http_replies.h"
#include "http_server.h"
#include "seek_support.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixtures::Bytes;

enum class Creator { Memory, Path, FileUrl, HttpUrl, User, Unseekable, Arriving, HostEntry };

struct Source {
    Bytes image;
    Bytes expected[2];      // [0] 16-bit or 8-bit, [1] float: everything the stream plays
    bool seekable = true;   // moves land where asked
    uint64_t move_to = 0;   // a sample frame to move to (in the second link of a chain)
    uint32_t links = 1;     // links the stream plays
    bool refused = false;   // it ends at a link it cannot carry
};

struct Case {
    const char *name;
    std::function<Source()> make;
    Creator creator;
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<int32_t> Signal(unsigned frames)
{
    return fixtures::Signal(frames, 2, 16, 91);
}

Source Plain(bool ogg)
{
    fixtures::Encoding e;
    e.ogg = ogg;
    e.comments = {"TITLE=plain", "ARTIST=table"};
    const std::vector<int32_t> signal = Signal(44100 * 2 + 333);
    Source s;
    s.image = fixtures::Encode(signal, e);
    s.expected[0] = fixtures::As16Bit(signal, 16);
    s.expected[1] = fixtures::AsFloat(signal, 16);
    s.move_to = 44100 + 7;
    return s;
}

Source Chained(const std::vector<fixtures::LinkPlan> &plans, size_t played)
{
    const fixtures::Chain as16 = fixtures::MakeChain(plans, false);
    const fixtures::Chain asfloat = fixtures::MakeChain(plans, true);
    Source s;
    s.image = as16.image;
    const uint64_t end = played < plans.size() ? as16.link_start[played] : as16.expected.size() / 4;
    s.expected[0].assign(as16.expected.begin(), as16.expected.begin() + static_cast<long>(end * 4));
    s.expected[1].assign(asfloat.expected.begin(), asfloat.expected.begin() + static_cast<long>(end * 8));
    s.links = static_cast<uint32_t>(played);
    s.refused = played < plans.size();
    // Into the second link: one met already, by the time of the move, on a
    // source still arriving (its links are met as they come).
    s.move_to = played > 1 ? as16.link_start[1] + 1001 : 1001;
    return s;
}

Source Multiplexed()
{
    Source s = Plain(true);
    fixtures::Encoding other;
    other.ogg = true;
    other.ogg_serial = 4242;
    s.image = fixtures::Multiplex(s.image, fixtures::Encode(fixtures::Signal(30000, 2, 16, 5), other));
    return s;
}

Source Id3v2Prefixed()
{
    Source s = Plain(false);
    // "ID3", version 3.0, no flags, a syncsafe size of 100, and that many
    // bytes of padding.
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 100};
    tag.resize(tag.size() + 100, 0);
    s.image.insert(s.image.begin(), tag.begin(), tag.end());
    return s;
}

// Bytes overwritten in the middle: what plays is what libFLAC makes of them.
Source Damaged(bool ogg)
{
    Source s = Plain(ogg);
    for (size_t i = s.image.size() / 2; i < s.image.size() / 2 + 3000; i++)
        s.image[i] = static_cast<uint8_t>(i * 37u);
    const fixtures::LibflacDecode decoded = fixtures::DecodeWithLibflac(s.image);
    s.expected[0] = fixtures::As16Bit(decoded.samples, 16);
    s.expected[1] = fixtures::AsFloat(decoded.samples, 16);
    s.move_to = 1001; // before the damage
    return s;
}

// A stream over the case's source, made by its creator, kept with whatever
// the source needs to live as long.
class Opened {
public:
    Opened(const Case &c, const Source &s, uint32_t flags)
    {
        switch (c.creator) {
        case Creator::Memory:
            handle_ = ZEVO_FLAC_StreamCreateFile(1, s.image.data(), 0, s.image.size(), flags);
            break;
        case Creator::Path:
        case Creator::FileUrl: {
            path_ = fixtures::TempDir() + "/source";
            fixtures::WriteFile(path_, s.image);
            handle_ = c.creator == Creator::Path
                          ? ZEVO_FLAC_StreamCreateFile(0, path_.c_str(), 0, 0, flags)
                          : ZEVO_FLAC_StreamCreateURL(("file://" + path_).c_str(), 0, flags);
            break;
        }
        case Creator::HttpUrl: {
            const Bytes *body = &s.image;
            server_ = std::make_unique<fixtures::HttpServer>(
                [body](const fixtures::HttpRequest &request, fixtures::HttpReply &reply) {
                    fixtures::ServeBytes(request, reply, *body, fixtures::Serving{});
                });
            handle_ = ZEVO_FLAC_StreamCreateURL(server_->url("/source").c_str(), 0, flags);
            break;
        }
        case Creator::User:
        case Creator::Unseekable:
        case Creator::Arriving:
            source_.data = s.image;
            source_.max_read = 3001;
            source_.refuse_seeks = c.creator == Creator::Unseekable;
            if (c.creator == Creator::Arriving) {
                source_.arriving = true;
                source_.arrived = s.image.size() / 3;
            }
            handle_ = ZEVO_FLAC_StreamCreateFileUser(c.creator == Creator::Arriving ? FILE_SYSTEM_BUFFER
                                                                                    : FILE_SYSTEM_NOBUFFER,
                                                     flags, &fixtures::ScriptedSource::procs, &source_);
            break;
        case Creator::HostEntry:
            // The host opens the source and offers it to the plugin's
            // creation routine, which the plugin entry gave it.
            if (zevo_plugin_load(ZEVOFLAC_PLUGIN_PATH) != nullptr)
                handle_ = zevo_stream_create_file(1, s.image.data(), 0, s.image.size(), flags);
            break;
        }
    }
    ~Opened()
    {
        if (handle_)
            zevo_stream_free(handle_);
    }
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;

    StreamHandle handle() const { return handle_; }
    // Lets more of an arriving source come; false once it all has.
    bool Arrive()
    {
        if (!source_.arriving || source_.arrived >= source_.data.size())
            return false;
        source_.arrived = std::min<uint64_t>(source_.arrived + 20000, source_.data.size());
        return true;
    }
    void Free()
    {
        ASSERT_EQ(1, zevo_stream_free(handle_));
        handle_ = 0;
    }

private:
    StreamHandle handle_ = 0;
    std::string path_;
    std::unique_ptr<fixtures::HttpServer> server_;
    fixtures::ScriptedSource source_;
};

// Reads up to `bytes` (all there is when 0), in reads of odd sizes. A read
// that comes short lets an arriving source come on, or waits a little for a
// network one; a stream that delivers nothing for 20 s fails the test rather
// than holding it up.
Bytes Read(Opened &o, uint64_t bytes)
{
    Bytes out;
    std::vector<uint8_t> buffer(7919);
    auto last_progress = std::chrono::steady_clock::now();
    while ((bytes == 0 || out.size() < bytes) && !zevo_stream_ended(o.handle()) &&
           std::chrono::steady_clock::now() - last_progress < std::chrono::seconds(20)) {
        const uint64_t want = bytes == 0 ? buffer.size() : std::min<uint64_t>(buffer.size(), bytes - out.size());
        const uint64_t got = zevo_stream_read(o.handle(), buffer.data(), want);
        if (got == ZEVO_FAIL64)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
        if (got != 0)
            last_progress = std::chrono::steady_clock::now();
        if (got < want && !o.Arrive())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
}

// Every query an application has, and what each must answer whatever the
// stream has done so far.
void Query(StreamHandle handle, bool ogg, uint32_t links_played)
{
    HostStreamInfo info{};
    ASSERT_TRUE(zevo_stream_info(handle, &info));
    EXPECT_EQ(ogg ? STREAM_TYPE_FLAC_OGG : STREAM_TYPE_FLAC, info.type);
    EXPECT_EQ(16u, info.depth);
    EXPECT_NE(ZEVO_FAIL64, zevo_stream_length(handle, POS_BYTES));
    EXPECT_EQ(ZEVO_FAIL64, zevo_stream_length(handle, 1));
    EXPECT_EQ(ERR_MODE_UNAVAILABLE, zevo_error());
    EXPECT_NE(nullptr, zevo_stream_tags(handle, TAGS_VORBIS));
    EXPECT_NE(nullptr, zevo_stream_tags(handle, TAGS_VENDOR));
    for (const uint32_t kind : {0u, 1u, 3u, 8u, 10u, ZEVOFLAC_TAGS_BASE, TAGS_FLAC_LINK + 0x100u, TAGS_FLAC_DAMAGE + 0x100u, 0xFFFFFFFFu})
        EXPECT_EQ(nullptr, zevo_stream_tags(handle, kind)) << std::hex << kind;
    ZevoLinkInfo link{};
    ASSERT_TRUE(zevo_stream_link(handle, &link));
    EXPECT_LT(link.link, link.links);
    EXPECT_LE(link.link + 1, links_played);
    ZevoDamageInfo damage{};
    ASSERT_TRUE(zevo_stream_damage(handle, &damage));
    EXPECT_LE(damage.first_kind, ZEVOFLAC_DAMAGE_MISSING_FRAMES);
    EXPECT_NE(ZEVO_FAIL64, zevo_stream_position(handle));
    EXPECT_NE(ZEVO_FAIL64, zevo_stream_file_position(handle, FILEPOS_CURRENT));
}

class RealHost : public ::testing::TestWithParam<Case> {};

TEST_P(RealHost, EveryOperationUsesOnlyTheListedHostSlots)
{
    const Case &c = GetParam();
    const Source s = c.make();
    const bool ogg = std::memcmp(s.image.data(), "OggS", 4) == 0;
    const bool seekable = s.seekable && c.creator != Creator::Unseekable && c.creator != Creator::Arriving;
    for (const bool as_float : {false, true}) {
        SCOPED_TRACE(as_float ? "float" : "16-bit");
        const Bytes &expected = s.expected[as_float ? 1 : 0];
        const uint32_t frame_bytes = as_float ? 8 : 4;
        Opened o(c, s, as_float ? FLAG_FLOAT_SAMPLES : 0u);
        ASSERT_NE(0u, o.handle()) << "error " << zevo_error() << ": " << zevo_open_failure_text();
        Query(o.handle(), ogg, 1);

        Bytes out = Read(o, expected.size() / 3 / frame_bytes * frame_bytes);
        ASSERT_TRUE(std::equal(out.begin(), out.end(), expected.begin())) << fixtures::FirstDifference(out, expected);
        Query(o.handle(), ogg, s.links);
        if (seekable) {
            // Into the second link of a chain, then back to the start; a
            // position past the end is refused.
            const uint64_t target = s.move_to * frame_bytes;
            ASSERT_TRUE(zevo_stream_set_position(o.handle(), target, POS_BYTES)) << "error " << zevo_error();
            const Bytes after = Read(o, 20000 * frame_bytes);
            const Bytes want(expected.begin() + static_cast<long>(target),
                             expected.begin() + static_cast<long>(std::min<uint64_t>(expected.size(),
                                                                                      target + after.size())));
            EXPECT_TRUE(after == want) << fixtures::FirstDifference(after, want);
            Query(o.handle(), ogg, s.links);
            ASSERT_TRUE(zevo_stream_set_position(o.handle(), 0, POS_BYTES));
            EXPECT_FALSE(zevo_stream_set_position(o.handle(), uint64_t{1} << 40, POS_BYTES));
            out.clear();
        }
        const Bytes rest = Read(o, 0);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_TRUE(zevo_stream_ended(o.handle()));
        EXPECT_TRUE(out == expected) << fixtures::FirstDifference(out, expected);
        Query(o.handle(), ogg, s.links);
        ZevoLinkInfo link{};
        ASSERT_TRUE(zevo_stream_link(o.handle(), &link));
        EXPECT_EQ(s.links - 1, link.link);
        EXPECT_EQ(s.refused ? 1u : 0u, link.refused);
        o.Free();
    }
}

std::vector<fixtures::LinkPlan> AnotherRateSecond()
{
    std::vector<fixtures::LinkPlan> plans = fixtures::ThreeLinks();
    plans[1].rate = 48000;
    return plans;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RealHost,
    ::testing::Values(
        Case{"NativeInMemory", [] { return Plain(false); }, Creator::Memory},
        Case{"NativeByPath", [] { return Plain(false); }, Creator::Path},
        Case{"OggByFileUrl", [] { return Plain(true); }, Creator::FileUrl},
        Case{"OggThroughTheHostsEntry", [] { return Plain(true); }, Creator::HostEntry},
        Case{"TwoLinksOfOneFormat",
             [] {
                 std::vector<fixtures::LinkPlan> plans = fixtures::ThreeLinks();
                 plans.pop_back();
                 return Chained(plans, 2);
             },
             Creator::Memory},
        Case{"ThreeLinksByUserCallbacks", [] { return Chained(fixtures::ThreeLinks(), 3); }, Creator::User},
        Case{"ThreeLinksLive", [] { return Chained(fixtures::ThreeLinks(), 3); }, Creator::Unseekable},
        Case{"ThreeLinksArriving", [] { return Chained(fixtures::ThreeLinks(), 3); }, Creator::Arriving},
        Case{"ThreeLinksOverHttp", [] { return Chained(fixtures::ThreeLinks(), 3); }, Creator::HttpUrl},
        Case{"AnotherRateSecond", [] { return Chained(AnotherRateSecond(), 1); }, Creator::Memory},
        Case{"AnotherRateSecondLive", [] { return Chained(AnotherRateSecond(), 1); }, Creator::Unseekable},
        Case{"Multiplexed", Multiplexed, Creator::Memory},
        Case{"Id3v2Prefixed", Id3v2Prefixed, Creator::User},
        Case{"DamagedNative", [] { return Damaged(false); }, Creator::Memory},
        Case{"DamagedOgg", [] { return Damaged(true); }, Creator::Path},
        Case{"NativeArriving", [] { return Plain(false); }, Creator::Arriving},
        Case{"NativeOverHttp", [] { return Plain(false); }, Creator::HttpUrl}),
    [](const ::testing::TestParamInfo<Case> &p) { return std::string(p.param.name); });

} // namespace
