// Stream creation through every way in: the three creators, the entry's
// creation routine over a source the host opened, and the host's own
// zevo_stream_create_* that offer a source to the loaded plugins. What each
// accepts, what each refuses and with which code, and who closes the source.
#include "fixtures.h"
#include "reference.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

enum class Route {
    File,        // ZEVO_FLAC_StreamCreateFile with a path
    Url,         // ZEVO_FLAC_StreamCreateURL with a file:// URL
    User,        // ZEVO_FLAC_StreamCreateFileUser over a ScriptedSource
    Memory,      // ZEVO_FLAC_StreamCreateFile with mem = 1
    EntryFile,   // the entry's creation routine over _.FileOpen of a path
    EntryUser,   // ... over _.FileOpenUser
    EntryMemory, // ... over _.FileOpen of memory
    HostFile,    // zevo_stream_create_file
    HostUrl,     // zevo_stream_create_url
    HostUser,    // zevo_stream_create_user
    HostMemory,  // zevo_stream_create_file with mem = 1
};

const Route kAllRoutes[] = {Route::File,      Route::Url,         Route::User,     Route::Memory,
                            Route::EntryFile, Route::EntryUser,   Route::EntryMemory, Route::HostFile,
                            Route::HostUrl,   Route::HostUser,    Route::HostMemory};

const char *RouteName(Route r)
{
    switch (r) {
    case Route::File: return "File";
    case Route::Url: return "Url";
    case Route::User: return "User";
    case Route::Memory: return "Memory";
    case Route::EntryFile: return "EntryFile";
    case Route::EntryUser: return "EntryUser";
    case Route::EntryMemory: return "EntryMemory";
    case Route::HostFile: return "HostFile";
    case Route::HostUrl: return "HostUrl";
    case Route::HostUser: return "HostUser";
    case Route::HostMemory: return "HostMemory";
    }
    return "?";
}

bool ThroughEntry(Route r)
{
    return r == Route::EntryFile || r == Route::EntryUser || r == Route::EntryMemory;
}

bool OverUserSource(Route r)
{
    return r == Route::User || r == Route::EntryUser || r == Route::HostUser;
}

PluginCreateProc *EntryRoutine()
{
    return reinterpret_cast<PluginCreateProc *>(const_cast<void *>(ZEVOplugin(PLUGIN_QUERY_CREATE)));
}

// The host's zevo_stream_create_* offer sources to loaded plugins only.
class LoadPlugin : public testing::Environment {
public:
    void SetUp() override { ASSERT_NE(zevo_plugin_load(ZEVOFLAC_PLUGIN_PATH), nullptr); }
};
const auto *const loadPlugin = testing::AddGlobalTestEnvironment(new LoadPlugin);

// One attempt at making a stream over `bytes` by one route. The source (file,
// memory block or scripted source) lives as long as the attempt.
struct Attempt {
    Route route;
    Bytes bytes;
    std::string path;
    std::unique_ptr<fixtures::ScriptedSource> source = std::make_unique<fixtures::ScriptedSource>();
    HostFile opened = nullptr; // the source the test opened itself, for the entry routes
    uint64_t sources_before = 0;
    StreamHandle handle = 0;
    int32_t error = 0;

    Attempt(Route r, Bytes b) : route(r), bytes(std::move(b))
    {
        static const std::string dir = fixtures::TempDir();
        static unsigned serial = 0;
        path = dir + "/attempt-" + std::to_string(serial++) + ".bin";
        fixtures::WriteFile(path, bytes);
        source->data = bytes;
    }
    ~Attempt()
    {
        if (handle)
            zevo_stream_free(handle);
        else if (opened)
            _.FileClose(opened);
    }

    StreamHandle Create(uint32_t flags = 0)
    {
        sources_before = zevo_source_count();
        const std::string url = "file://" + path;
        // Whatever the thread's code was before, the outcome sets its own.
        _.HostSetError(ERR_HANDLE);
        switch (route) {
        case Route::File: handle = ZEVO_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, flags); break;
        case Route::Url: handle = ZEVO_FLAC_StreamCreateURL(url.c_str(), 0, flags); break;
        case Route::User:
            handle = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, flags, &fixtures::ScriptedSource::procs,
                                                    source.get());
            break;
        case Route::Memory: handle = ZEVO_FLAC_StreamCreateFile(1, bytes.data(), 0, bytes.size(), flags); break;
        case Route::EntryFile:
        case Route::EntryUser:
        case Route::EntryMemory:
            opened = route == Route::EntryFile ? _.FileOpen(0, path.c_str(), 0, 0, flags, 1)
                     : route == Route::EntryUser
                         ? _.FileOpenUser(FILE_SYSTEM_NOBUFFER, flags, &fixtures::ScriptedSource::procs,
                                          source.get(), 1)
                         : _.FileOpen(1, bytes.data(), 0, bytes.size(), flags, 1);
            if (opened == nullptr) {
                ADD_FAILURE() << "the host could not open the source";
                return 0;
            }
            sources_before = zevo_source_count() - 1;
            _.HostSetError(ERR_HANDLE);
            handle = EntryRoutine()(opened, flags);
            break;
        case Route::HostFile: handle = zevo_stream_create_file(0, path.c_str(), 0, 0, flags); break;
        case Route::HostUrl: handle = zevo_stream_create_url(url.c_str(), 0, flags); break;
        case Route::HostUser:
            handle = zevo_stream_create_user(FILE_SYSTEM_NOBUFFER, flags, &fixtures::ScriptedSource::procs,
                                             source.get());
            break;
        case Route::HostMemory: handle = zevo_stream_create_file(1, bytes.data(), 0, bytes.size(), flags); break;
        }
        error = zevo_error();
        return handle;
    }

    // After a refusal: a creator (and the host) closed the source, once; the
    // entry's routine left it open for the host.
    void ExpectSourceHandledAfterRefusal()
    {
        if (ThroughEntry(route)) {
            EXPECT_EQ(zevo_source_count(), sources_before + 1) << "the routine must leave the source open";
            EXPECT_EQ(source->closes.load(), 0u);
            EXPECT_EQ(_.FileSeek(opened, 0), 1) << "the source left open still works";
            _.FileClose(opened);
            opened = nullptr;
            if (OverUserSource(route)) {
                EXPECT_EQ(source->closes.load(), 1u);
            }
        } else {
            EXPECT_EQ(zevo_source_count(), sources_before) << "the source must be closed";
            if (OverUserSource(route)) {
                EXPECT_EQ(source->closes.load(), 1u);
            }
        }
    }
};

// ---- Accepted streams --------------------------------------------------------

struct Formats {
    std::vector<int32_t> signal = fixtures::Signal(12000, 2, 16, 5);
    Bytes native, ogg;
    Formats()
    {
        fixtures::Encoding e;
        e.blocksize = 1152;
        e.comments = {"TITLE=creation"};
        native = fixtures::Encode(signal, e);
        e.ogg = true;
        ogg = fixtures::Encode(signal, e);
    }
};

const Formats &TheFormats()
{
    static const Formats f;
    return f;
}

class Opens : public testing::TestWithParam<std::tuple<Route, bool>> {};

TEST_P(Opens, PlaysTheWholeStreamAndReleasesTheSource)
{
    const auto [route, ogg] = GetParam();
    const Formats &f = TheFormats();
    Attempt a(route, ogg ? f.ogg : f.native);
    ASSERT_NE(a.Create(), 0u) << "error " << a.error;
    EXPECT_EQ(a.error, ERR_NONE);
    EXPECT_EQ(zevo_source_count(), a.sources_before + 1);

    HostStreamInfo info{};
    ASSERT_TRUE(zevo_stream_info(a.handle, &info));
    EXPECT_EQ(info.type, ogg ? STREAM_TYPE_FLAC_OGG : STREAM_TYPE_FLAC);
    EXPECT_EQ(info.rate, 44100u);
    EXPECT_EQ(info.channels, 2u);
    EXPECT_EQ(info.depth, 16u);
    EXPECT_EQ(fixtures::TagListBytes(zevo_stream_tags(a.handle, TAGS_VORBIS)), fixtures::TagListOf({"TITLE=creation"}));

    EXPECT_EQ(fixtures::ReadAll(a.handle), fixtures::As16Bit(f.signal, 16));
    EXPECT_TRUE(zevo_stream_ended(a.handle));

    // The stream owns the source from here on: freeing it closes the source once.
    ASSERT_TRUE(zevo_stream_free(a.handle));
    a.handle = 0;
    a.opened = nullptr;
    EXPECT_EQ(zevo_source_count(), a.sources_before);
    if (OverUserSource(route)) {
        EXPECT_EQ(a.source->closes.load(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, Opens, testing::Combine(testing::ValuesIn(kAllRoutes), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<Route, bool>> &p) {
                             return std::string(RouteName(std::get<0>(p.param))) +
                                    (std::get<1>(p.param) ? "_Ogg" : "_Native");
                         });

// ---- Refused sources -----------------------------------------------------------

// Ogg pages of one logical stream holding these packets (the first marked as
// the beginning of the stream, the last as its end).
Bytes OggPages(const std::vector<std::string> &packets)
{
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x5EED);
    Bytes out;
    for (size_t i = 0; i < packets.size(); i++) {
        ogg_packet packet{};
        std::string body = packets[i];
        packet.packet = reinterpret_cast<unsigned char *>(body.data());
        packet.bytes = static_cast<long>(body.size());
        packet.b_o_s = i == 0;
        packet.e_o_s = i + 1 == packets.size();
        packet.granulepos = 0;
        packet.packetno = static_cast<ogg_int64_t>(i);
        ogg_stream_packetin(&stream, &packet);
        ogg_page page;
        while (ogg_stream_flush(&stream, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    }
    ogg_stream_clear(&stream);
    return out;
}

Bytes Bytes_(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Refusal {
    const char *name;
    Bytes (*make)();
};

const Refusal kRefusals[] = {
    {"Id3TagBeforeMp3",
     [] {
         // An ID3v2 header (10 bytes, size 0) and then MPEG audio frames.
         Bytes mp3;
         for (int i = 0; i < 8; i++) {
             mp3.insert(mp3.end(), {0xFF, 0xFB, 0x90, 0x64});
             mp3.insert(mp3.end(), 413, static_cast<uint8_t>(i));
         }
         return Concat(Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0}, mp3);
     }},
    {"ThreeBytes", [] { return Bytes_("fLa"); }},
    {"OneByte", [] { return Bytes_("O"); }},
    {"SignatureInLowerCase",
     [] {
         Bytes b = TheFormats().native;
         std::memcpy(b.data(), "flac", 4);
         return b;
     }},
    {"RiffWave", [] { return Concat(Bytes_("RIFF"), Bytes(200, 0)); }},
    {"OggVorbis",
     [] {
         std::string id("\x01vorbis", 7);
         id += std::string("\0\0\0\0\x02\x44\xAC\0\0\0\0\0\0\0\xF4\x01\0\0\0\0\xB8\x01", 23);
         return OggPages({id, std::string("\x03vorbis", 7) + std::string(20, 'c'), std::string(40, 'a')});
     }},
    {"OggWithGarbage",
     [] {
         Bytes b = Bytes_("OggS");
         for (unsigned i = 0; i < 300; i++)
             b.push_back(static_cast<uint8_t>(i * 37 + 11));
         return b;
     }},
    {"OggSignatureOnly", [] { return Bytes_("OggS"); }},
    {"FlacSignatureOnly", [] { return Bytes_("fLaC"); }},
    {"FlacTruncatedInStreamInfo",
     [] {
         const Bytes &n = TheFormats().native;
         return Bytes(n.begin(), n.begin() + 4 + 4 + 12);
     }},
    {"FlacGarbageAfterSignature",
     [] {
         Bytes b = Bytes_("fLaC");
         for (unsigned i = 0; i < 300; i++)
             b.push_back(static_cast<uint8_t>(0xFF - i * 13));
         return b;
     }},
    {"FlacWithoutStreamInfo",
     [] {
         // PADDING where STREAMINFO belongs, then the file's other blocks and frames.
         fixtures::NativeLayout layout = fixtures::Split(TheFormats().native);
         layout.blocks[0] = fixtures::MetadataBlock(1, Bytes(34, 0));
         return fixtures::Join(layout);
     }},
};

class Refuses : public testing::TestWithParam<std::tuple<Route, Refusal>> {};

TEST_P(Refuses, UnrecognisedFormatAndTheSourceIsHandledOnce)
{
    const auto [route, refusal] = GetParam();
    Attempt a(route, refusal.make());
    EXPECT_EQ(a.Create(), 0u);
    // ERR_FILE_FORMAT from the host when no plugin took the source: the same value.
    EXPECT_EQ(a.error, ERR_UNRECOGNISED_FORMAT);
    a.ExpectSourceHandledAfterRefusal();
}

INSTANTIATE_TEST_SUITE_P(Sources, Refuses,
                         testing::Combine(testing::ValuesIn(kAllRoutes), testing::ValuesIn(kRefusals)),
                         [](const testing::TestParamInfo<std::tuple<Route, Refusal>> &p) {
                             return std::string(RouteName(std::get<0>(p.param))) + "_" +
                                    std::get<1>(p.param).name;
                         });

// An empty source cannot be had in memory (the host wants a length), so it
// goes by the other routes.
TEST(RefusesEmpty, ByFileAndUser)
{
    for (Route route : {Route::File, Route::Url, Route::User, Route::EntryFile, Route::EntryUser}) {
        SCOPED_TRACE(RouteName(route));
        Attempt a(route, Bytes());
        EXPECT_EQ(a.Create(), 0u);
        EXPECT_EQ(a.error, ERR_UNRECOGNISED_FORMAT);
        a.ExpectSourceHandledAfterRefusal();
    }
}

// ---- The host's failures stand -------------------------------------------------

// An open the host refuses: the creator gives 0 with the host's own code,
// which is found out here by asking the host's open with the same arguments.
TEST(HostFailures, OpenFailureCodeStands)
{
    static const char missing[] = "/nonexistent-zevoflac-dir/missing.flac";
    const ZevoFileProcs no_read = {fixtures::ScriptedSource::procs.close, fixtures::ScriptedSource::procs.length,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const uint8_t block[8] = {'f', 'L', 'a', 'C', 0, 0, 0, 0};
    const std::string dir = fixtures::TempDir();

    struct Case {
        const char *name;
        StreamHandle (*create)(const void *arg);
        HostFile (*open)(const void *arg);
        const void *arg;
        int32_t code;
    };
    const std::string missing_url = std::string("file://") + missing;
    const std::string dir_url = "file://" + dir;
    const std::string http = "http://localhost/sample.flac";
    const Case cases[] = {
        {"MissingPath", [](const void *p) { return ZEVO_FLAC_StreamCreateFile(0, p, 0, 0, 0); },
         [](const void *p) { return _.FileOpen(0, p, 0, 0, 0, 1); }, missing, ERR_FILE_OPEN},
        {"DirectoryPath", [](const void *p) { return ZEVO_FLAC_StreamCreateFile(0, p, 0, 0, 0); },
         [](const void *p) { return _.FileOpen(0, p, 0, 0, 0, 1); }, dir.c_str(), ERR_FILE_OPEN},
        {"MissingUrl",
         [](const void *p) { return ZEVO_FLAC_StreamCreateURL(static_cast<const char *>(p), 0, 0); },
         [](const void *p) { return _.FileOpenURL(static_cast<const char *>(p), 0, 0, 1); }, missing_url.c_str(),
         ERR_FILE_OPEN},
        {"DirectoryUrl",
         [](const void *p) { return ZEVO_FLAC_StreamCreateURL(static_cast<const char *>(p), 0, 0); },
         [](const void *p) { return _.FileOpenURL(static_cast<const char *>(p), 0, 0, 1); }, dir_url.c_str(),
         ERR_FILE_OPEN},
        {"NetworkUrl",
         [](const void *p) { return ZEVO_FLAC_StreamCreateURL(static_cast<const char *>(p), 0, 0); },
         [](const void *p) { return _.FileOpenURL(static_cast<const char *>(p), 0, 0, 1); }, http.c_str(),
         ERR_FILE_OPEN},
        {"MemoryOfLengthZero", [](const void *p) { return ZEVO_FLAC_StreamCreateFile(1, p, 0, 0, 0); },
         [](const void *p) { return _.FileOpen(1, p, 0, 0, 0, 1); }, block, ERR_ILLEGAL_PARAMETER},
        {"UserSourceWithoutRead",
         [](const void *p) {
             return ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0, static_cast<const ZevoFileProcs *>(p),
                                                   nullptr);
         },
         [](const void *p) {
             return _.FileOpenUser(FILE_SYSTEM_NOBUFFER, 0, static_cast<const ZevoFileProcs *>(p), nullptr, 1);
         },
         &no_read, ERR_ILLEGAL_PARAMETER},
        {"UserSourceOfUnknownSystem",
         [](const void *) {
             return ZEVO_FLAC_StreamCreateFileUser(7, 0, &fixtures::ScriptedSource::procs, nullptr);
         },
         [](const void *) { return _.FileOpenUser(7, 0, &fixtures::ScriptedSource::procs, nullptr, 1); }, nullptr,
         ERR_ILLEGAL_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = zevo_source_count();
        _.HostSetError(ERR_NONE);
        ASSERT_EQ(c.open(c.arg), nullptr);
        const int32_t host_code = zevo_error();
        EXPECT_EQ(host_code, c.code);
        _.HostSetError(ERR_NONE);
        EXPECT_EQ(c.create(c.arg), 0u);
        EXPECT_EQ(zevo_error(), host_code);
        EXPECT_EQ(zevo_source_count(), before);
    }
}

// A HostCreateStream that fails: its code stands, the creator closes the
// source it opened (the record made for the stream is released, which the
// sanitizer build checks), and the entry's routine leaves the source open.
class CreateStreamFails : public testing::TestWithParam<std::tuple<Route, int32_t>> {};

TEST_P(CreateStreamFails, HostCodeStands)
{
    const auto [route, code] = GetParam();
    Attempt a(route, TheFormats().native);
    zevo_fail_next_stream_create(code);
    EXPECT_EQ(a.Create(), 0u);
    zevo_fail_next_stream_create(ERR_NONE);
    EXPECT_EQ(a.error, code);
    a.ExpectSourceHandledAfterRefusal();
    // The failure was the host's alone: the next attempt succeeds.
    Attempt again(route, TheFormats().native);
    EXPECT_NE(again.Create(), 0u);
    EXPECT_EQ(again.error, ERR_NONE);
}

INSTANTIATE_TEST_SUITE_P(Codes, CreateStreamFails,
                         testing::Combine(testing::Values(Route::File, Route::Url, Route::User, Route::Memory,
                                                          Route::EntryFile, Route::EntryUser, Route::EntryMemory),
                                          testing::Values(ERR_MEMORY, ERR_ILLEGAL_PARAMETER, ERR_NOT_AVAILABLE,
                                                          ERR_UNKNOWN)),
                         [](const testing::TestParamInfo<std::tuple<Route, int32_t>> &p) {
                             const int32_t code = std::get<1>(p.param);
                             return std::string(RouteName(std::get<0>(p.param))) + "_" +
                                    (code < 0 ? "minus" + std::to_string(-code) : std::to_string(code));
                         });

} // namespace
