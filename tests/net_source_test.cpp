// The stand-in host's network sources, through the function table a plugin
// uses, against a server on 127.0.0.1 started by each test: what FileRead,
// FilePosition, FileAtEnd and FileFlags answer while a transfer runs and after
// it ends, opening failures and their causes, redirects, moves within what
// arrived and over byte ranges, bounded storage, timeouts, and closing during
// a transfer.
#include "http_replies.h"
#include "http_server.h"
#include "net_test_base.h"
#include "zevo.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using fixtures::HttpReply;
using fixtures::HttpRequest;
using fixtures::HttpServer;
using fixtures::Serving;

const HostFunctions &H = _;

Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 131u + (i >> 9) * 7u) ^ (i >> 17));
    return b;
}

using fixtures::Ms;
using fixtures::ProcessCpuMs;

// Reads from the current position until FileAtEnd holds, as an application
// polling a source would: a short sleep after each read that gave nothing.
// Bounded by `most`, after which it returns what it has.
Bytes ReadToEnd(HostFile file, milliseconds most = milliseconds(20000))
{
    Bytes out;
    uint8_t buffer[8192];
    const auto deadline = Clock::now() + most;
    while (!H.FileAtEnd(file) && Clock::now() < deadline) {
        const uint32_t got = H.FileRead(file, buffer, sizeof buffer);
        out.insert(out.end(), buffer, buffer + got);
        if (got == 0)
            std::this_thread::sleep_for(milliseconds(2));
    }
    return out;
}

// Reads until `count` bytes have come or `most` has passed.
Bytes ReadSome(HostFile file, size_t count, milliseconds most = milliseconds(10000))
{
    Bytes out(count);
    size_t done = 0;
    const auto deadline = Clock::now() + most;
    while (done < count && Clock::now() < deadline) {
        const uint32_t got = H.FileRead(file, out.data() + done, static_cast<uint32_t>(count - done));
        done += got;
        if (got == 0)
            std::this_thread::sleep_for(milliseconds(2));
    }
    out.resize(done);
    return out;
}

Bytes Slice(const Bytes &b, size_t from, size_t n)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

class NetSource : public fixtures::NetTestBase {};

// ---- whole answers ---------------------------------------------------------

struct AnswerCase {
    const char *name;
    bool length;
    bool ranges;
};

class WholeAnswer : public NetSource, public testing::WithParamInterface<AnswerCase> {};

TEST_P(WholeAnswer, PendingUntilCompleteThenAtEndOnceAllIsRead)
{
    const AnswerCase c = GetParam();
    const Bytes body = Pattern(300000);
    Serving serving;
    serving.length = c.length;
    serving.ranges = c.ranges;
    serving.bytes_per_second = 600000; // half a second in all
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, body, serving); });

    HostFile file = H.FileOpenURL(server.url("/a.flac").c_str(), 0, 0, 1);
    ASSERT_NE(file, nullptr) << zevo_open_failure_text();
    EXPECT_EQ(zevo_error(), ERR_NONE);
    EXPECT_STREQ(zevo_open_failure_text(), "");
    EXPECT_EQ(H.FileFlags(file), FILE_FLAG_RATE | (c.length ? 0u : FILE_FLAG_STREAM));
    EXPECT_EQ(H.FilePosition(file, FILEPOS_SIZE), c.length ? body.size() : 0u);
    EXPECT_NE(H.FilePosition(file, FILEPOS_PENDING), 0u);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), 0u);
    const uint64_t arrived = H.FilePosition(file, FILEPOS_READABLE_END);
    EXPECT_GT(arrived, 0u) << "the open returns once the first bytes are in";
    EXPECT_LT(arrived, body.size());
    EXPECT_EQ(H.FileAtEnd(file), 0);

    const Bytes got = ReadToEnd(file);
    EXPECT_TRUE(got == body) << got.size() << " of " << body.size() << " bytes";
    EXPECT_EQ(H.FilePosition(file, FILEPOS_PENDING), 0u);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_READABLE_END), body.size());
    EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), body.size());
    EXPECT_NE(H.FileAtEnd(file), 0);
    uint8_t byte = 0;
    EXPECT_EQ(H.FileRead(file, &byte, 1), 0u);
    EXPECT_EQ(H.FilePosition(file, 3), UINT64_MAX) << "an unknown mode";
    H.FileClose(file);
}

INSTANTIATE_TEST_SUITE_P(Answers, WholeAnswer,
                         testing::Values(AnswerCase{"LengthAndRanges", true, true},
                                         AnswerCase{"LengthWithoutRanges", true, false},
                                         AnswerCase{"ChunkedWithoutLength", false, false}),
                         [](const testing::TestParamInfo<AnswerCase> &p) { return std::string(p.param.name); });

TEST_F(NetSource, AnEmptyAnswerOpensAndIsAtItsEnd)
{
    const Bytes body;
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, body, Serving{}); });
    HostFile file = H.FileOpenURL(server.url("/empty").c_str(), 0, 0, 1);
    ASSERT_NE(file, nullptr) << zevo_open_failure_text();
    EXPECT_EQ(H.FilePosition(file, FILEPOS_PENDING), 0u);
    EXPECT_NE(H.FileAtEnd(file), 0);
    H.FileClose(file);
}

// ---- opening -----------------------------------------------------------------

TEST_F(NetSource, FailedOpensGiveTheirCause)
{
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) {
        if (r.target == "/missing")
            fixtures::ServeStatus(reply, 404, "Not Found");
        else if (r.target == "/broken")
            fixtures::ServeStatus(reply, 500, "Internal Server Error");
        else if (r.target == "/moved-nowhere")
            reply.send("HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        else if (r.target.rfind("/loop", 0) == 0)
            fixtures::ServeRedirect(reply, "/loop" + std::to_string(r.target.size()));
    });
    const std::string refused = "http://127.0.0.1:" + std::to_string(fixtures::RefusingPort()) + "/a.flac";
    struct Case {
        const char *what;
        std::string url;
        const char *cause; // a part of the text
    };
    const Case cases[] = {
        {"404", server.url("/missing"), "HTTP 404 Not Found"},
        {"500", server.url("/broken"), "HTTP 500"},
        {"3xx without a place", server.url("/moved-nowhere"), "HTTP 301"},
        {"endless redirects", server.url("/loop"), "redirect"},
        {"refused connection", refused, "connect"},
        {"unsupported scheme", "gopher://127.0.0.1/a.flac", "scheme"},
    };
    for (const Case &c : cases) {
        H.HostSetError(ERR_NONE);
        const auto started = Clock::now();
        EXPECT_EQ(H.FileOpenURL(c.url.c_str(), 0, 0, 1), nullptr) << c.what;
        EXPECT_LT(Ms(Clock::now() - started), 3000) << c.what;
        EXPECT_EQ(zevo_error(), ERR_FILE_OPEN) << c.what;
        EXPECT_NE(std::string(zevo_open_failure_text()).find(c.cause), std::string::npos)
            << c.what << ": " << zevo_open_failure_text();
    }
    // The user information of a URL goes to the server, never into a text.
    const std::string port = std::to_string(fixtures::RefusingPort());
    EXPECT_EQ(H.FileOpenURL(("http://someone:secret@127.0.0.1:" + port + "/a.flac").c_str(), 0, 0, 1), nullptr);
    const std::string masked = zevo_open_failure_text();
    EXPECT_EQ(masked.rfind("http://***@127.0.0.1:" + port + "/a.flac: ", 0), 0u) << masked;
    EXPECT_EQ(masked.find("secret"), std::string::npos) << masked;
    EXPECT_EQ(masked.find("someone"), std::string::npos) << masked;
    // The loop stopped after the bound: the first request and five redirects.
    unsigned loops = 0;
    for (const HttpRequest &r : server.requests())
        loops += r.target.rfind("/loop", 0) == 0 ? 1u : 0u;
    EXPECT_EQ(loops, 6u);
}

TEST_F(NetSource, RedirectsAreFollowed)
{
    const Bytes body = Pattern(5000);
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) {
        if (r.target == "/first")
            fixtures::ServeRedirect(reply, "/second");
        else if (r.target == "/second")
            fixtures::ServeRedirect(reply, "http://127.0.0.1:" + r.headers.at("host").substr(10) + "/file");
        else
            fixtures::ServeBytes(r, reply, body, Serving{});
    });
    HostFile file = H.FileOpenURL(server.url("/first").c_str(), 0, 0, 1);
    ASSERT_NE(file, nullptr) << zevo_open_failure_text();
    EXPECT_EQ(H.FilePosition(file, FILEPOS_SIZE), body.size());
    EXPECT_TRUE(ReadToEnd(file) == body);
    H.FileClose(file);
}

TEST_F(NetSource, AnOffsetStartsTheSourceThere)
{
    const Bytes body = Pattern(50000);
    constexpr uint64_t kOffset = 12345;
    for (const bool ranges : {true, false}) {
        Serving serving;
        serving.ranges = ranges;
        HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, body, serving); });
        HostFile file = H.FileOpenURL(server.url("/a").c_str(), kOffset, 0, 1);
        ASSERT_NE(file, nullptr) << zevo_open_failure_text();
        EXPECT_EQ(H.FilePosition(file, FILEPOS_SIZE), body.size() - kOffset) << ranges;
        EXPECT_TRUE(ReadToEnd(file) == Slice(body, kOffset, body.size() - kOffset)) << ranges;
        // Without ranges the whole answer came and its start was skipped.
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(server.requests()[0].has_range);
        EXPECT_EQ(server.requests()[0].range_first, kOffset);
        H.FileClose(file);
    }
}

// ---- reading while the transfer runs -----------------------------------------

TEST_F(NetSource, ReadsNeverWaitAndAStalledSourceStaysPending)
{
    const Bytes body = Pattern(100000);
    Serving serving;
    serving.stall_after = 30000;
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, body, serving); });
    HostFile file = H.FileOpenURL(server.url("/a").c_str(), 0, 0, 1);
    ASSERT_NE(file, nullptr) << zevo_open_failure_text();
    EXPECT_EQ(ReadSome(file, 30000).size(), 30000u);

    uint8_t buffer[4096];
    double slowest = 0;
    for (int i = 0; i < 50; ++i) {
        const auto started = Clock::now();
        EXPECT_EQ(H.FileRead(file, buffer, sizeof buffer), 0u);
        slowest = std::max(slowest, Ms(Clock::now() - started));
        std::this_thread::sleep_for(milliseconds(4));
    }
    EXPECT_LT(slowest, 20.0) << "a read that has nothing to give returns at once";
    EXPECT_NE(H.FilePosition(file, FILEPOS_PENDING), 0u);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_READABLE_END), 30000u);
    EXPECT_EQ(H.FileAtEnd(file), 0);

    const auto started = Clock::now();
    H.FileClose(file);
    const double close_ms = Ms(Clock::now() - started);
    std::cout << "closing during a stall: " << close_ms << " ms" << std::endl;
    EXPECT_LT(close_ms, 200.0) << "closing stops the transfer and joins its thread promptly";
}

// Without byte ranges a stall cannot be mended: the idle timeout ends the
// source, which then says why.
TEST_F(NetSource, TheIdleTimeoutEndsAStalledSourceWithoutSpinning)
{
    const Bytes body = Pattern(100000);
    Serving serving;
    serving.ranges = false;
    serving.stall_after = 40000;
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, body, serving); });
    zevo_set_net_timeouts(0, 1500);
    HostFile file = H.FileOpenURL(server.url("/a").c_str(), 0, 0, 1);
    ASSERT_NE(file, nullptr) << zevo_open_failure_text();
    const auto started = Clock::now();
    const double cpu = ProcessCpuMs();
    const Bytes got = ReadToEnd(file, milliseconds(8000));
    const double wall_ms = Ms(Clock::now() - started);
    const double cpu_ms = ProcessCpuMs() - cpu;
    std::cout << "stalled until the idle timeout: wall " << wall_ms << " ms, cpu " << cpu_ms << " ms" << std::endl;
    EXPECT_TRUE(got == Slice(body, 0, 40000)) << got.size();
    EXPECT_GE(wall_ms, 1400.0);
    EXPECT_LT(wall_ms, 4000.0);
    EXPECT_LT(cpu_ms, 0.1 * wall_ms);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_PENDING), 0u);
    EXPECT_NE(H.FileAtEnd(file), 0);
    EXPECT_EQ(H.FilePosition(file, FILEPOS_SIZE), body.size()) << "the length the server gave stays";
    ZevoSourceStatus status{};
    ASSERT_TRUE(zevo_file_status(file, &status));
    EXPECT_NE(status.failed, 0u);
    EXPECT_STREQ(status.failure, "the transfer broke off at byte 40000 of 100000: no data for 1500 ms "
                                 "(the server takes no byte ranges, so it cannot be resumed)");
    H.FileClose(file);
}

TEST_F(NetSource, AServerThatSaysNothingFailsTheOpenWithTheWholeAllowance)
{
    HttpServer server([&](const HttpRequest &, HttpReply &reply) {
        while (reply.pause(milliseconds(50)) && !reply.client_gone()) {
        }
    });
    zevo_set_net_timeouts(400, 800);
    const auto started = Clock::now();
    EXPECT_EQ(H.FileOpenURL(server.url("/a").c_str(), 0, 0, 1), nullptr);
    const double wall_ms = Ms(Clock::now() - started);
    EXPECT_EQ(zevo_error(), ERR_FILE_OPEN);
    EXPECT_EQ(std::string(zevo_open_failure_text()), server.url("/a") + ": no response within 1200 ms");
    EXPECT_GE(wall_ms, 1100.0);
    EXPECT_LT(wall_ms, 3000.0);
}

// ---- breaks ------------------------------------------------------------------------

// One answer after another breaking off part-way, each the way a server or a
// network does it. Where the server takes byte ranges the host mends the
// break, and every byte arrives as if nothing had happened; where it cannot,
// the source ends where it broke off and says why.
struct BreakCase {
    const char *name;
    bool ranges = true;
    bool length = true;
    std::vector<fixtures::Break> breaks;
    uint32_t tries = ZEVO_NET_RESUME_TRIES_DEFAULT;
    bool changes = false;     // a range request finds another version of the resource
    bool resets_ranges = false; // a range request is reset before any answer
    // Expected: everything when `cut` is 0, else the first `cut` bytes.
    uint64_t cut = 0;
    uint32_t resumes = 0;
    const char *cause = "";   // a part of the last resume's cause, or of the failure
};

void PrintTo(const BreakCase &c, std::ostream *os)
{
    *os << c.name;
}

class Breaks : public NetSource, public testing::WithParamInterface<BreakCase> {};

TEST_P(Breaks, AreMendedWhereTheServerTakesRangesAndFailTheSourceWhereNot)
{
    const BreakCase &c = GetParam();
    const Bytes body = Pattern(200000);
    Serving serving;
    serving.ranges = c.ranges;
    serving.length = c.length;
    serving.breaks = c.breaks;
    serving.etag = "\"v1\"";
    Serving changed = serving;
    changed.etag = "\"v2\"";
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) {
        if (r.has_range && c.resets_ranges)
            return reply.reset();
        fixtures::ServeBytes(r, reply, body, r.has_range && c.changes ? changed : serving);
    });
    zevo_set_net_timeouts(0, 1000);
    zevo_set_net_resume_tries(c.tries);
    HostFile file = H.FileOpenURL(server.url("/a").c_str(), 0, 0, 1);
    ASSERT_NE(file, nullptr) << zevo_open_failure_text();
    const double cpu = ProcessCpuMs();
    const auto started = Clock::now();
    const Bytes got = ReadToEnd(file);
    const double wall_ms = Ms(Clock::now() - started), cpu_ms = ProcessCpuMs() - cpu;
    ZevoSourceStatus status{};
    ASSERT_TRUE(zevo_file_status(file, &status));
    std::cout << c.name << ": " << got.size() << " bytes in " << wall_ms << " ms, cpu " << cpu_ms << " ms; "
              << status.resumes << " resumes, the last for: " << status.last_cause << "; failure: " << status.failure
              << std::endl;
    EXPECT_EQ(status.resumes, c.resumes);
    EXPECT_EQ(status.reconnects, 0u);
    EXPECT_NE(H.FileAtEnd(file), 0);
    if (c.cut == 0) {
        EXPECT_TRUE(got == body) << got.size() << " bytes; " << status.failure;
        EXPECT_EQ(status.failed, 0u) << status.failure;
        EXPECT_STREQ(status.failure, "");
        EXPECT_NE(std::string(status.last_cause).find(c.cause), std::string::npos) << status.last_cause;
    } else {
        EXPECT_TRUE(got == Slice(body, 0, c.cut)) << got.size();
        EXPECT_NE(status.failed, 0u);
        const std::string failure = status.failure;
        EXPECT_EQ(failure.rfind("the transfer broke off at byte " + std::to_string(c.cut) + " of 200000: ", 0), 0u)
            << failure;
        EXPECT_NE(failure.find(c.cause), std::string::npos) << failure;
    }
    H.FileClose(file);
}

using fixtures::Fault;

INSTANTIATE_TEST_SUITE_P(
    Faults, Breaks,
    testing::Values(
        BreakCase{"ResetThreeTimes", true, true, {{50000, Fault::Reset}, {100000, Fault::Reset}, {150000, Fault::Reset}},
                  3, false, false, 0, 3, "reset"},
        BreakCase{"ShortOfItsLength", true, true, {{77777, Fault::Close}}, 3, false, false, 0, 1, "transfer closed"},
        BreakCase{"ChunkedCutOff", true, false, {{77777, Fault::Close}}, 3, false, false, 0, 1, "transfer closed"},
        BreakCase{"MalformedChunk", true, false, {{77777, Fault::BadChunk}}, 3, false, false, 0, 1, "chunk"},
        BreakCase{"StallIntoTheIdleTimeout", true, true, {{77777, Fault::Stall}}, 3, false, false, 0, 1,
                  "no data for 1000 ms"},
        BreakCase{"RangesRefused", false, true, {{77777, Fault::Close}}, 3, false, false, 77777, 0,
                  "the server takes no byte ranges, so it cannot be resumed"},
        BreakCase{"ChangedBetweenRequests", true, true, {{77777, Fault::Close}}, 3, true, false, 77777, 1,
                  "; resuming it failed: the resource changed between requests (ETag \"v1\", now \"v2\")"},
        BreakCase{"TriesUsedUp", true, true, {{77777, Fault::Close}}, 3, false, true, 77777, 3,
                  "; 3 tries to resume it failed, the last: "},
        BreakCase{"ResumingTurnedOff", true, true, {{77777, Fault::Close}}, 0, false, false, 77777, 0,
                  "transfer closed"}),
    [](const testing::TestParamInfo<BreakCase> &p) { return std::string(p.param.name); });

// ---- moves -----------------------------------------------------------------------

TEST_F(NetSource, MovesWithinWhatArrivedAskNothingOfTheServer)
{
    const Bytes body = Pattern(120000);
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, body, Serving{}); });
    HostFile file = H.FileOpenURL(server.url("/a").c_str(), 0, 0, 1);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ReadSome(file, 100000).size(), 100000u);
    for (const uint64_t to : {uint64_t{5000}, uint64_t{0}, uint64_t{99999}, uint64_t{100000}, uint64_t{64321}}) {
        ASSERT_NE(H.FileSeek(file, to), 0) << to;
        EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), to);
        EXPECT_TRUE(ReadSome(file, 1000) == Slice(body, to, 1000)) << to;
    }
    EXPECT_EQ(server.requests().size(), 1u);
    H.FileClose(file);
}

TEST_F(NetSource, MovesBeyondTheKeptBytesAskForARange)
{
    const Bytes body = Pattern(1500000);
    zevo_set_net_storage(ZEVO_NET_STORAGE_BYTES_MIN);
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, body, Serving{}); });
    HostFile file = H.FileOpenURL(server.url("/a").c_str(), 0, 0, 1);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ReadSome(file, 200000).size(), 200000u);

    struct Move {
        uint64_t to;
        bool new_request;
    };
    // Forward past what arrived, back before the kept window, to the very end.
    const Move moves[] = {{1200000, true}, {1201000, false}, {300, true}, {body.size() - 10, true}};
    size_t requests = 1;
    for (const Move &m : moves) {
        ASSERT_NE(H.FileSeek(file, m.to), 0) << m.to;
        requests += m.new_request ? 1 : 0;
        ASSERT_EQ(server.requests().size(), requests) << m.to;
        if (m.new_request) {
            EXPECT_TRUE(server.requests().back().has_range);
            EXPECT_EQ(server.requests().back().range_first, m.to);
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(5000, body.size() - m.to));
        EXPECT_TRUE(ReadSome(file, n) == Slice(body, static_cast<size_t>(m.to), n)) << m.to;
        EXPECT_EQ(H.FilePosition(file, FILEPOS_SIZE), body.size());
    }
    EXPECT_TRUE(ReadToEnd(file).empty());
    EXPECT_NE(H.FileAtEnd(file), 0);
    // To the end itself: nothing to ask for.
    ASSERT_NE(H.FileSeek(file, body.size()), 0);
    EXPECT_NE(H.FileAtEnd(file), 0);
    EXPECT_EQ(H.FileSeek(file, body.size() + 1), 0);
    EXPECT_EQ(server.requests().size(), requests);
    H.FileClose(file);
}

TEST_F(NetSource, MovesBeyondFailWithoutRangesAndChangeNothing)
{
    const Bytes body = Pattern(1500000);
    zevo_set_net_storage(ZEVO_NET_STORAGE_BYTES_MIN);
    Serving serving;
    serving.ranges = false;
    HttpServer plain([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, body, serving); });
    // One that claims ranges but answers with another one than asked for.
    HttpServer wrong([&](const HttpRequest &r, HttpReply &reply) {
        if (!r.has_range)
            return fixtures::ServeBytes(r, reply, body, Serving{});
        reply.send("HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Range: bytes 0-" +
                   std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n");
        reply.send(body.data(), body.size());
    });
    for (HttpServer *server : {&plain, &wrong}) {
        HostFile file = H.FileOpenURL(server->url("/a").c_str(), 0, 0, 1);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(ReadSome(file, 100000).size(), 100000u);
        EXPECT_EQ(H.FileSeek(file, 1400000), 0);
        EXPECT_EQ(H.FilePosition(file, FILEPOS_CURRENT), 100000u);
        EXPECT_TRUE(ReadSome(file, 20000) == Slice(body, 100000, 20000)) << "reading goes on where it was";
        ASSERT_NE(H.FileSeek(file, 110000), 0) << "a move within what arrived still works";
        EXPECT_TRUE(ReadSome(file, 1000) == Slice(body, 110000, 1000));
        H.FileClose(file);
    }
    EXPECT_EQ(plain.requests().size(), 1u) << "without Accept-Ranges no range is asked for";
    EXPECT_EQ(wrong.requests().size(), 2u);
}

// ---- storage ---------------------------------------------------------------------

TEST_F(NetSource, StorageStaysWithinItsBoundAndKeepsSomeBehind)
{
    const Bytes body = Pattern(3000000);
    const uint32_t bound = zevo_set_net_storage(256 * 1024);
    HttpServer server([&](const HttpRequest &r, HttpReply &reply) { fixtures::ServeBytes(r, reply, body, Serving{}); });
    HostFile file = H.FileOpenURL(server.url("/a").c_str(), 0, 0, 1);
    ASSERT_NE(file, nullptr);
    Bytes got;
    uint64_t most_held = 0;
    uint8_t buffer[3000];
    const auto deadline = Clock::now() + milliseconds(20000);
    while (!H.FileAtEnd(file) && Clock::now() < deadline) {
        const uint32_t n = H.FileRead(file, buffer, sizeof buffer);
        got.insert(got.end(), buffer, buffer + n);
        most_held = std::max(most_held, zevo_net_storage_bytes());
        if (n == 0)
            std::this_thread::sleep_for(milliseconds(1));
        if (got.size() == 2000000) {
            // A quarter of the bound stays behind the read position.
            ASSERT_NE(H.FileSeek(file, got.size() - bound / 4 + 100), 0);
            EXPECT_TRUE(ReadSome(file, bound / 4 - 100) == Slice(body, got.size() - bound / 4 + 100, bound / 4 - 100));
        }
    }
    std::cout << "storage bound " << bound << " bytes, most held " << most_held << " bytes" << std::endl;
    EXPECT_TRUE(got == body) << got.size();
    EXPECT_LE(most_held, bound + 64u * 1024u);
    EXPECT_EQ(server.requests().size(), 1u);
    H.FileClose(file);
    EXPECT_EQ(zevo_net_storage_bytes(), 0u);
}

TEST(NetSettings, SetAndRead)
{
    zevo_set_net_timeouts(1234, 5678);
    uint32_t connect = 0, idle = 0;
    zevo_net_timeouts(&connect, &idle);
    EXPECT_EQ(connect, 1234u);
    EXPECT_EQ(idle, 5678u);
    zevo_set_net_timeouts(0, 0); // leaves both
    zevo_net_timeouts(&connect, nullptr);
    EXPECT_EQ(connect, 1234u);
    EXPECT_EQ(zevo_set_net_storage(10), ZEVO_NET_STORAGE_BYTES_MIN);
    zevo_set_net_timeouts(ZEVO_NET_CONNECT_TIMEOUT_MS_DEFAULT, ZEVO_NET_IDLE_TIMEOUT_MS_DEFAULT);
    zevo_set_net_storage(ZEVO_NET_STORAGE_BYTES_DEFAULT);
}

} // namespace
