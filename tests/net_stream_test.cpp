// FLAC and Ogg FLAC played through the plugin from http URLs, end to end over
// real sockets: a server on 127.0.0.1 inside this process serves a file made
// here with libFLAC's encoder, at full speed, paced, in bursts, cut off,
// stalling, chunked, or as an endless live stream. The application
// side reads the way a player would (a short sleep after a short count), and
// the output is checked against the samples that were encoded, against a
// local open of the same file, or, for a cut stream, against libFLAC's own
// decode of the bytes that arrived. Processor time is measured over the
// waits, memory over the live stream.
#include "decode_checks.h"
#include "fixtures.h"
#include "http_replies.h"
#include "http_server.h"
#include "net_test_base.h"
#include "live_stream.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixtures::Bytes;
using fixtures::HttpReply;
using fixtures::HttpRequest;
using fixtures::HttpServer;
using fixtures::Serving;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr unsigned kRate = 44100;
constexpr unsigned kSeconds = 3;
constexpr unsigned kFrames = kRate * kSeconds;
constexpr uint32_t kIdleTimeoutMs = 2000;
constexpr double kMostCpuShare = 0.10; // of the wall time, while waiting for data

using fixtures::Ms;
using fixtures::ProcessCpuMs;

uint64_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

const std::vector<int32_t> &Samples()
{
    static const std::vector<int32_t> s = fixtures::Signal(kFrames, 2, 16, 9);
    return s;
}

Bytes Make(bool ogg, bool sized)
{
    fixtures::Encoding e;
    e.ogg = ogg;
    e.total_samples = sized;
    e.comments = {"TITLE=over the network"};
    return fixtures::Encode(Samples(), e);
}

// The file, native or Ogg; `sized` false leaves STREAMINFO without a total
// and without frame sizes, as an encoder writing to a pipe does.
const Bytes &Image(bool ogg, bool sized = true)
{
    static const Bytes images[2][2] = {{Make(false, false), Make(false, true)}, {Make(true, false), Make(true, true)}};
    return images[ogg][sized];
}

// What an application playing the stream saw.
struct Played {
    Bytes out;
    unsigned short_reads = 0; // reads that gave less than asked without the end
    bool ended = false;
    double wall_ms = 0, cpu_ms = 0;
    double end_ms = 0; // when the end came, from the start of reading
};

// Reads like a player: chunks of a tenth of a second of output, a 10 ms
// sleep after a short count, until the end or `most`. `watch` is called after
// every read with the bytes so far.
template <typename Watch>
Played Play(StreamHandle handle, uint32_t frame_bytes, milliseconds most, Watch watch)
{
    Played p;
    const uint64_t chunk = uint64_t{kRate / 10} * frame_bytes;
    std::vector<uint8_t> buffer(chunk);
    const double cpu = ProcessCpuMs();
    const auto started = Clock::now();
    while (Clock::now() - started < most) {
        const uint64_t got = zevo_stream_read(handle, buffer.data(), chunk);
        if (got == ZEVO_FAIL64)
            break;
        p.out.insert(p.out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
        if (zevo_stream_ended(handle)) {
            p.ended = true;
            p.end_ms = Ms(Clock::now() - started);
            break;
        }
        if (!watch(p))
            break;
        if (got < chunk) {
            ++p.short_reads;
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    p.wall_ms = Ms(Clock::now() - started);
    p.cpu_ms = ProcessCpuMs() - cpu;
    return p;
}

Played Play(StreamHandle handle, uint32_t frame_bytes, milliseconds most)
{
    return Play(handle, frame_bytes, most, [](const Played &) { return true; });
}

void Report(const std::string &what, const Played &p)
{
    std::cout << what << ": " << p.out.size() << " bytes, " << p.short_reads << " short reads, wall " << p.wall_ms
              << " ms, cpu " << p.cpu_ms << " ms (" << 100.0 * p.cpu_ms / std::max(p.wall_ms, 1.0) << "% of wall)"
              << std::endl;
    testing::Test::RecordProperty("wall_ms", std::to_string(p.wall_ms));
    testing::Test::RecordProperty("cpu_ms", std::to_string(p.cpu_ms));
}

class NetStreamBase : public fixtures::NetTestBase {};

// ---- the ways a server serves the file ------------------------------------------

// Dropped and Stalled break off once and are mended over a byte range; Cut
// breaks off where the server takes no ranges, and the stream ends there.
enum class Way { FullSpeed, Chunked, Throttled, Bursts, Dropped, Stalled, Cut };

struct WayCase {
    Way way;
    bool ogg;
    bool float_samples;
    bool sized = true; // false: no total and no frame sizes in STREAMINFO
};

std::string Name(const WayCase &c)
{
    static const char *const names[] = {"FullSpeed", "Chunked", "Throttled", "Bursts", "Dropped", "Stalled", "Cut"};
    return std::string(names[static_cast<int>(c.way)]) + (c.ogg ? "Ogg" : "Native") + (c.float_samples ? "Float" : "") +
           (c.sized ? "" : "Unsized");
}

void PrintTo(const WayCase &c, std::ostream *os)
{
    *os << Name(c);
}

class ServedWay : public NetStreamBase, public testing::WithParamInterface<WayCase> {};

TEST_P(ServedWay, PlaysWhatArrivedAndNothingElse)
{
    const WayCase c = GetParam();
    const Bytes &image = Image(c.ogg, c.sized);
    const uint64_t cut = image.size() * 3 / 5; // where an answer breaks off
    Serving serving;
    switch (c.way) {
    case Way::FullSpeed: break;
    case Way::Chunked: serving.length = false; break;
    case Way::Throttled: serving.bytes_per_second = static_cast<double>(image.size()) / kSeconds / 2; break;
    case Way::Bursts:
        serving.burst_bytes = image.size() / 3 + 1;
        serving.gap = milliseconds(5000);
        break;
    case Way::Dropped: serving.breaks = {{cut, fixtures::Fault::Reset}}; break;
    case Way::Stalled:
        serving.breaks = {{cut, fixtures::Fault::Stall}};
        zevo_set_net_timeouts(0, kIdleTimeoutMs);
        break;
    case Way::Cut:
        serving.ranges = false;
        serving.breaks = {{cut, fixtures::Fault::Close}};
        break;
    }
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, image, serving); });

    const uint32_t flags = c.float_samples ? FLAG_FLOAT_SAMPLES : 0u;
    const uint32_t frame_bytes = 2u * (c.float_samples ? 4u : 2u);
    const StreamHandle h = ZEVO_FLAC_StreamCreateURL(server.url("/x.flac").c_str(), 0, flags);
    ASSERT_NE(h, 0u) << zevo_error() << " " << zevo_open_failure_text();

    HostStreamInfo info{};
    ASSERT_TRUE(zevo_stream_info(h, &info));
    const bool live = c.way == Way::Chunked;
    EXPECT_EQ(info.flags & FILE_FLAG_STREAM, live ? FILE_FLAG_STREAM : 0u) << "set only when no length is given";
    // The rate asks for the length: the file's size over its whole seconds, or
    // half the decoded byte rate without it.
    EXPECT_EQ(zevo_stream_announced_rate(h), live || !c.sized ? kRate * 2u * 16u / 16u : image.size() / kSeconds);

    const bool cut_short = c.way == Way::Cut;
    const Bytes expected = fixtures::ExpectedOutput(
        cut_short ? fixtures::DecodeWithLibflac(Bytes(image.begin(), image.begin() + static_cast<long>(cut))).samples
                  : Samples(),
        16, c.float_samples);
    ASSERT_LT(cut_short ? expected.size() : 0u, uint64_t{kFrames} * frame_bytes);

    const Played p = Play(h, frame_bytes, milliseconds(40000));
    Report(Name(c), p);
    EXPECT_TRUE(p.ended);
    EXPECT_TRUE(p.out == expected) << fixtures::FirstDifference(p.out, expected);
    EXPECT_EQ(zevo_stream_length(h, POS_BYTES), p.out.size()) << "the length is the exact count at the end";
    // The plugin saw the source end; the host tells whether that was early.
    ZevoSourceStatus status{};
    ASSERT_TRUE(zevo_stream_source_status(h, &status));
    EXPECT_EQ(status.resumes, c.way == Way::Dropped || c.way == Way::Stalled ? 1u : 0u) << status.last_cause;
    EXPECT_EQ(status.failed, cut_short ? 1u : 0u) << status.failure;
    if (cut_short) {
        EXPECT_EQ(std::string(status.failure).rfind("the transfer broke off at byte " + std::to_string(cut), 0), 0u)
            << status.failure;
    }

    switch (c.way) {
    case Way::Throttled:
        // Half of real time: the end cannot come before the last audio frames
        // have arrived, near the end of the six seconds.
        EXPECT_GT(p.short_reads, 0u);
        EXPECT_GE(p.end_ms, 2.0 * kSeconds * 1000 * 0.8);
        EXPECT_LT(p.cpu_ms, kMostCpuShare * p.wall_ms) << "waiting for data must not spin";
        break;
    case Way::Bursts:
        // The last third arrives after two gaps.
        EXPECT_GT(p.short_reads, 0u);
        EXPECT_GE(p.end_ms, 2 * 5000.0 * 0.95);
        EXPECT_LT(p.cpu_ms, kMostCpuShare * p.wall_ms) << "waiting for data must not spin";
        break;
    case Way::Stalled:
        // Short counts until the idle timeout, then the rest, asked for anew.
        EXPECT_GT(p.short_reads, 0u);
        EXPECT_GE(p.end_ms, kIdleTimeoutMs * 0.9);
        EXPECT_LT(p.end_ms, kIdleTimeoutMs + 4000.0);
        EXPECT_LT(p.cpu_ms, kMostCpuShare * p.wall_ms) << "waiting for data must not spin";
        break;
    default: break;
    }

    if (c.way == Way::FullSpeed) {
        // And the same as a local open of the same file.
        static const std::string dir = fixtures::TempDir();
        const std::string path = dir + (c.ogg ? "/x.oga" : "/x.flac");
        fixtures::WriteFile(path, image);
        const StreamHandle local = ZEVO_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, flags);
        ASSERT_NE(local, 0u);
        const Bytes from_local = fixtures::ReadAll(local);
        EXPECT_TRUE(from_local == p.out) << fixtures::FirstDifference(p.out, from_local);
        zevo_stream_free(local);
    }
    zevo_stream_free(h);
}

std::vector<WayCase> AllWays()
{
    std::vector<WayCase> cases;
    for (Way way : {Way::FullSpeed, Way::Chunked, Way::Throttled, Way::Bursts, Way::Dropped, Way::Stalled, Way::Cut})
        for (bool ogg : {false, true})
            for (bool float_samples : {false, true})
                cases.push_back(WayCase{way, ogg, float_samples});
    // Without frame sizes in STREAMINFO the plugin cannot tell from the sizes
    // alone whether a frame has arrived.
    for (Way way : {Way::Throttled, Way::Bursts})
        for (bool ogg : {false, true})
            cases.push_back(WayCase{way, ogg, false, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ways, ServedWay, testing::ValuesIn(AllWays()),
                         [](const testing::TestParamInfo<WayCase> &p) { return Name(p.param); });

// ---- freeing while the transfer stalls --------------------------------------------

class FreedDuringAStall : public NetStreamBase, public testing::WithParamInterface<bool> {};

TEST_P(FreedDuringAStall, ReturnsPromptlyAndClosesTheSource)
{
    const Bytes &image = Image(GetParam());
    Serving serving;
    serving.stall_after = image.size() / 2;
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, image, serving); });
    zevo_set_net_timeouts(0, 60000); // the stall outlasts the test
    const StreamHandle h = ZEVO_FLAC_StreamCreateURL(server.url("/x").c_str(), 0, 0);
    ASSERT_NE(h, 0u) << zevo_open_failure_text();
    // Play into the stall and a second past it.
    const auto started = Clock::now();
    const Played p = Play(h, 4, milliseconds(8000), [&](const Played &so_far) {
        return so_far.short_reads < 100 || Clock::now() - started < milliseconds(1000);
    });
    Report(GetParam() ? "until the stall (Ogg)" : "until the stall (native)", p);
    EXPECT_FALSE(p.ended);
    // What came out is the start of the file's audio. How much of what arrived
    // plays before the source ends depends on how far creation read ahead.
    const Bytes expected = fixtures::ExpectedOutput(Samples(), 16, false);
    EXPECT_EQ(fixtures::CommonPrefix(p.out, expected), p.out.size());
    EXPECT_LT(p.cpu_ms, kMostCpuShare * p.wall_ms) << "waiting for data must not spin";
    const auto freeing = Clock::now();
    EXPECT_EQ(zevo_stream_free(h), 1);
    const double free_ms = Ms(Clock::now() - freeing);
    std::cout << "freed during the stall in " << free_ms << " ms" << std::endl;
    EXPECT_LT(free_ms, 250.0);
}

INSTANTIATE_TEST_SUITE_P(Containers, FreedDuringAStall, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return std::string(p.param ? "Ogg" : "Native"); });

// ---- opening failures -----------------------------------------------------------------

TEST_F(NetStreamBase, MissingFilesAndRefusedConnectionsFailToOpen)
{
    HttpServer server([&](const HttpRequest &, HttpReply &reply) { fixtures::ServeStatus(reply, 404, "Not Found"); });
    const std::string refused = "http://127.0.0.1:" + std::to_string(fixtures::RefusingPort()) + "/x.flac";
    for (const std::string &url : {server.url("/none.flac"), refused}) {
        for (const uint32_t flags : {0u, FLAG_FLOAT_SAMPLES}) {
            EXPECT_EQ(ZEVO_FLAC_StreamCreateURL(url.c_str(), 0, flags), 0u) << url;
            EXPECT_EQ(zevo_error(), ERR_FILE_OPEN) << url;
            EXPECT_NE(std::string(zevo_open_failure_text()), "") << url;
        }
    }
    EXPECT_EQ(ZEVO_FLAC_StreamCreateURL(server.url("/none.flac").c_str(), 0, 0), 0u);
    EXPECT_NE(std::string(zevo_open_failure_text()).find("404"), std::string::npos) << zevo_open_failure_text();
    // The host's own creation path says the same.
    EXPECT_EQ(zevo_stream_create_url(refused.c_str(), 0, 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_OPEN);
}

// ---- moves --------------------------------------------------------------------------------

struct MoveCase {
    bool ogg;
    bool float_samples;
};

void PrintTo(const MoveCase &c, std::ostream *os)
{
    *os << (c.ogg ? "Ogg" : "Native") << (c.float_samples ? "Float" : "");
}

std::string MoveName(const testing::TestParamInfo<MoveCase> &p)
{
    return std::string(p.param.ogg ? "Ogg" : "Native") + (p.param.float_samples ? "Float" : "");
}

class Moves : public NetStreamBase, public testing::WithParamInterface<MoveCase> {};

constexpr unsigned kLongFrames = kRate * 10;

const std::vector<int32_t> &LongSamples()
{
    static const std::vector<int32_t> s = fixtures::Signal(kLongFrames, 2, 16, 10);
    return s;
}

// Ten seconds, several times what the smallest window keeps.
const Bytes &LongImage(bool ogg)
{
    static const Bytes images[2] = {fixtures::Encode(LongSamples(), fixtures::Encoding{}), [] {
                                        fixtures::Encoding e;
                                        e.ogg = true;
                                        return fixtures::Encode(LongSamples(), e);
                                    }()};
    return images[ogg];
}

// Reads exactly `n` bytes (or what comes before the end or 10 s).
Bytes ReadExactly(StreamHandle h, uint64_t n)
{
    Bytes out(n);
    uint64_t done = 0;
    const auto deadline = Clock::now() + milliseconds(10000);
    while (done < n && !zevo_stream_ended(h) && Clock::now() < deadline) {
        const uint64_t got = zevo_stream_read(h, out.data() + done, n - done);
        if (got == ZEVO_FAIL64)
            break;
        done += got;
        if (got == 0)
            std::this_thread::sleep_for(milliseconds(5));
    }
    out.resize(done);
    return out;
}

TEST_P(Moves, OverRangesLandOnTheExactSample)
{
    const MoveCase c = GetParam();
    const Bytes &image = LongImage(c.ogg);
    // The smallest window, so that moves leave what is kept.
    zevo_set_net_storage(ZEVO_NET_STORAGE_BYTES_MIN);
    ASSERT_GT(image.size(), 3u * ZEVO_NET_STORAGE_BYTES_MIN);
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, image, Serving{}); });
    const uint32_t frame_bytes = 2u * (c.float_samples ? 4u : 2u);
    const StreamHandle h =
        ZEVO_FLAC_StreamCreateURL(server.url("/x").c_str(), 0, c.float_samples ? FLAG_FLOAT_SAMPLES : 0u);
    ASSERT_NE(h, 0u) << zevo_open_failure_text();
    const Bytes expected = fixtures::ExpectedOutput(LongSamples(), 16, c.float_samples);
    const uint64_t piece = uint64_t{kRate / 5} * frame_bytes;
    ASSERT_TRUE(ReadExactly(h, piece) == Bytes(expected.begin(), expected.begin() + static_cast<long>(piece)));

    // Far ahead, back to the start, inside a frame, then the last frames.
    const uint64_t targets[] = {uint64_t{kLongFrames - 30000} * frame_bytes, 0, uint64_t{12345} * frame_bytes,
                                uint64_t{kRate + 777} * frame_bytes, uint64_t{kLongFrames - 100} * frame_bytes};
    for (const uint64_t target : targets) {
        ASSERT_TRUE(zevo_stream_set_position(h, target, POS_BYTES)) << target << " error " << zevo_error();
        EXPECT_EQ(zevo_stream_position(h), target);
        const uint64_t n = std::min<uint64_t>(piece, expected.size() - target);
        const Bytes got = ReadExactly(h, n);
        const Bytes want(expected.begin() + static_cast<long>(target), expected.begin() + static_cast<long>(target + n));
        EXPECT_TRUE(got == want) << "at " << target << ": " << fixtures::FirstDifference(got, want);
    }
    unsigned ranged = 0;
    for (const HttpRequest &r : server.requests())
        ranged += r.has_range ? 1u : 0u;
    EXPECT_GT(ranged, 0u) << "moves beyond the kept bytes ask for ranges";
    zevo_stream_free(h);
}

// The whole file fits in what the source keeps, so that every byte that has
// arrived stays reachable; it arrives at half of real time, so that the end
// has not arrived when the move is tried.
TEST_P(Moves, ARefusedMoveLeavesThePlayPositionAsItWas)
{
    const MoveCase c = GetParam();
    const Bytes &image = Image(c.ogg);
    ASSERT_LT(image.size(), ZEVO_NET_STORAGE_BYTES_DEFAULT * 3u / 4u);
    Serving serving;
    serving.ranges = false;
    serving.bytes_per_second = static_cast<double>(image.size()) / kSeconds / 2;
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, image, serving); });
    const uint32_t frame_bytes = 2u * (c.float_samples ? 4u : 2u);
    const StreamHandle h =
        ZEVO_FLAC_StreamCreateURL(server.url("/x").c_str(), 0, c.float_samples ? FLAG_FLOAT_SAMPLES : 0u);
    ASSERT_NE(h, 0u) << zevo_open_failure_text();
    const Bytes expected = fixtures::ExpectedOutput(Samples(), 16, c.float_samples);
    const uint64_t piece = uint64_t{kRate / 5} * frame_bytes;
    ASSERT_TRUE(ReadExactly(h, piece) == Bytes(expected.begin(), expected.begin() + static_cast<long>(piece)));

    EXPECT_FALSE(zevo_stream_set_position(h, uint64_t{kFrames - 2000} * frame_bytes, POS_BYTES));
    EXPECT_EQ(zevo_error(), ERR_BAD_POSITION);
    EXPECT_EQ(zevo_stream_position(h), piece);
    // The next byte is the one that would have come without the move, and so
    // is every byte to the end.
    const Played rest_played = Play(h, frame_bytes, milliseconds(20000));
    EXPECT_TRUE(rest_played.ended);
    const Bytes &rest = rest_played.out;
    const Bytes want(expected.begin() + static_cast<long>(piece), expected.end());
    EXPECT_TRUE(rest == want) << fixtures::FirstDifference(rest, want);
    for (const HttpRequest &r : server.requests())
        EXPECT_FALSE(r.has_range) << "no range is asked of a server that offers none";
    zevo_stream_free(h);
}

INSTANTIATE_TEST_SUITE_P(Forms, Moves,
                         testing::Values(MoveCase{false, false}, MoveCase{false, true}, MoveCase{true, false},
                                         MoveCase{true, true}),
                         MoveName);

// ---- a live stream ----------------------------------------------------------------------

class LiveStream : public NetStreamBase, public testing::WithParamInterface<bool> {};

TEST_P(LiveStream, ThirtySecondsOfAudioInFlatMemory)
{
    const bool float_samples = GetParam();
    constexpr unsigned kLoopSeconds = 7; // the signal repeats; 30 s cross it four times
    fixtures::LivePlan plan;
    plan.loop = fixtures::Signal(kRate * kLoopSeconds, 2, 16, 21);
    plan.most_seconds = 120;
    const Bytes loop_output = fixtures::ExpectedOutput(plan.loop, 16, float_samples);
    HttpServer server([&](const HttpRequest &, HttpReply &reply) { fixtures::ServeLive(reply, plan); });

    const uint32_t frame_bytes = 2u * (float_samples ? 4u : 2u);
    const StreamHandle h = ZEVO_FLAC_StreamCreateURL(server.url("/radio.ogg").c_str(), 0,
                                                     float_samples ? FLAG_FLOAT_SAMPLES : 0u);
    ASSERT_NE(h, 0u) << zevo_open_failure_text();
    HostStreamInfo info{};
    ASSERT_TRUE(zevo_stream_info(h, &info));
    EXPECT_EQ(info.type, 0x10901u);
    EXPECT_EQ(info.flags & FILE_FLAG_STREAM, FILE_FLAG_STREAM);
    EXPECT_EQ(zevo_stream_length(h, POS_BYTES), 0u) << "no total in STREAMINFO";
    EXPECT_EQ(zevo_stream_announced_rate(h), kRate * 2u);

    // Every read is checked against the loop and dropped, so that the test
    // itself keeps nothing; storage and resident memory are taken every 5 s
    // of audio.
    const uint64_t per_second = uint64_t{kRate} * frame_bytes;
    const uint64_t wanted = 30 * per_second;
    uint64_t position = 0, mismatch_at = UINT64_MAX, most_storage = 0;
    std::vector<uint64_t> resident, storage;
    std::vector<uint8_t> buffer(per_second / 10);
    const auto started = Clock::now();
    while (position < wanted && !zevo_stream_ended(h) && Clock::now() - started < milliseconds(60000)) {
        const uint64_t got = zevo_stream_read(h, buffer.data(), std::min<uint64_t>(buffer.size(), wanted - position));
        ASSERT_NE(got, ZEVO_FAIL64);
        for (uint64_t i = 0; i < got && mismatch_at == UINT64_MAX; ++i)
            if (buffer[i] != loop_output[(position + i) % loop_output.size()])
                mismatch_at = position + i;
        const uint64_t before = position;
        position += got;
        most_storage = std::max(most_storage, zevo_net_storage_bytes());
        if (position / (5 * per_second) != before / (5 * per_second)) {
            resident.push_back(ResidentBytes());
            storage.push_back(zevo_net_storage_bytes());
        }
        if (got < buffer.size())
            std::this_thread::sleep_for(milliseconds(5));
    }
    std::cout << "live stream, " << position / per_second << " s of audio in " << Ms(Clock::now() - started)
              << " ms; storage most " << most_storage << " bytes; every 5 s: resident";
    for (uint64_t r : resident)
        std::cout << " " << r / 1024 << "K";
    std::cout << ", storage";
    for (uint64_t s : storage)
        std::cout << " " << s / 1024 << "K";
    std::cout << std::endl;
    EXPECT_EQ(position, wanted);
    EXPECT_EQ(mismatch_at, UINT64_MAX) << "first difference at output byte " << mismatch_at;
    EXPECT_FALSE(zevo_stream_ended(h)) << "a live stream plays until it is freed";
    EXPECT_LE(most_storage, uint64_t{ZEVO_NET_STORAGE_BYTES_DEFAULT} + 64 * 1024);
    ASSERT_EQ(resident.size(), 6u);
    // Flat: from 10 s to 30 s of audio the process grows by less than 1 MiB.
    EXPECT_LT(resident.back(), resident[1] + 1024 * 1024);

    const auto freeing = Clock::now();
    EXPECT_EQ(zevo_stream_free(h), 1);
    EXPECT_LT(Ms(Clock::now() - freeing), 250.0);
    EXPECT_EQ(zevo_net_storage_bytes(), 0u);
}

// A live stream that stalls is asked for again from its start: the new
// answer is a new stream (its opening pages again), which the plugin plays on
// as a new link, with no gap; one whose server has gone fails once the tries
// are used up.
struct LiveBreakCase {
    const char *name;
    bool server_goes; // after the first answer, connections are refused
};

class LiveBreak : public NetStreamBase, public testing::WithParamInterface<LiveBreakCase> {};

TEST_P(LiveBreak, ReconnectsFromTheStartOrFailsWhenTheServerHasGone)
{
    const LiveBreakCase &c = GetParam();
    fixtures::LivePlan plan;
    plan.loop = fixtures::Signal(kRate, 2, 16, 22);
    plan.most_seconds = 2;
    const Bytes loop_output = fixtures::ExpectedOutput(plan.loop, 16, false);
    std::atomic<unsigned> answers{0};
    HttpServer *serving = nullptr;
    HttpServer server([&](const HttpRequest &, HttpReply &reply) {
        const bool first = answers++ == 0;
        // A new encoder for every answer, with a serial number of its own.
        fixtures::LivePlan answer = plan;
        answer.serial = plan.serial + (first ? 0 : 1);
        fixtures::ServeLive(reply, answer);
        if (!first)
            return; // the second answer ends as a live stream's end: the connection closed
        if (c.server_goes) {
            serving->close_listener();
            return reply.reset();
        }
        // Two seconds of audio, then nothing on an open connection.
        while (reply.pause(milliseconds(50)) && !reply.client_gone()) {
        }
    });
    serving = &server;
    zevo_set_net_timeouts(0, 1000);
    const StreamHandle h = ZEVO_FLAC_StreamCreateURL(server.url("/radio.ogg").c_str(), 0, 0);
    ASSERT_NE(h, 0u) << zevo_open_failure_text();
    const Played p = Play(h, 4, milliseconds(20000));
    Report(c.name, p);
    EXPECT_TRUE(p.ended);
    ZevoSourceStatus status{};
    ASSERT_TRUE(zevo_stream_source_status(h, &status));
    ZevoLinkInfo link{};
    ASSERT_TRUE(zevo_stream_link(h, &link));
    std::cout << "link changes " << link.changes << ", the last at byte " << link.position << "; reconnects "
              << status.reconnects << ", failure: " << status.failure << std::endl;
    // The first answer plays as far as its last whole page.
    const uint64_t first = c.server_goes ? p.out.size() : link.position;
    ASSERT_GT(first, 0u);
    ASSERT_LE(first, loop_output.size() * 2);
    for (uint64_t i = 0; i < first; ++i)
        ASSERT_EQ(p.out[i], loop_output[i % loop_output.size()]) << "at byte " << i;
    if (c.server_goes) {
        EXPECT_EQ(status.reconnects, 3u);
        EXPECT_NE(status.failed, 0u);
        EXPECT_EQ(std::string(status.failure).rfind("the stream broke off after ", 0), 0u) << status.failure;
        EXPECT_NE(std::string(status.failure).find("; 3 tries to reconnect failed, the last: "), std::string::npos)
            << status.failure;
        EXPECT_NE(std::string(status.failure).find("Couldn't connect"), std::string::npos) << status.failure;
    } else {
        EXPECT_EQ(status.reconnects, 1u);
        EXPECT_STREQ(status.last_cause, "no data for 1000 ms");
        EXPECT_EQ(status.failed, 0u) << status.failure;
        EXPECT_EQ(link.changes, 1u) << "the new answer is a new link";
        EXPECT_EQ(link.link, 1u);
        // Then the second answer, from the loop's start, as far as its last
        // whole page.
        const Bytes second(p.out.begin() + static_cast<long>(first), p.out.end());
        ASSERT_GT(second.size(), uint64_t{kRate} * 4);
        ASSERT_LE(second.size(), uint64_t{2 * kRate} * 4);
        for (uint64_t i = 0; i < second.size(); ++i)
            ASSERT_EQ(second[i], loop_output[i % loop_output.size()]) << "at byte " << i << " of the second link";
    }
    zevo_stream_free(h);
}

INSTANTIATE_TEST_SUITE_P(Ways, LiveBreak,
                         testing::Values(LiveBreakCase{"Stalled", false}, LiveBreakCase{"ServerGone", true}),
                         [](const testing::TestParamInfo<LiveBreakCase> &p) { return std::string(p.param.name); });

INSTANTIATE_TEST_SUITE_P(Forms, LiveStream, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return std::string(p.param ? "Float" : "Integer"); });

} // namespace
