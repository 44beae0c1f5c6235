// zevoflac over http and https: servers started here on 127.0.0.1 serve files
// made here, whole, paused, held back, cut off or live without end. What the
// tool prints and writes for a URL must be what it prints and writes for the
// same file read locally (itself checked against flac elsewhere, and here
// against flac's decode too), and it must end on its own: at the stream's
// end, at --frames, at the host's idle timeout, or at once on Ctrl-C.

#include "common/position.hpp"
#include "decode_support.hpp"
#include "http_replies.h"
#include "http_server.h"
#include "live_stream.h"
#include "tls_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr unsigned kRate = 44100;
constexpr size_t kWavHeaderBytes = 44; // RIFF, fmt and data headers of a 16-bit stereo WAV

// Holds an answer part of the way until the test lets it go on.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits for open(); false when the server stops or `limit` passes first.
    bool wait(const fixtures::HttpReply &reply, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!open_) {
            if (reply.stopping() || std::chrono::steady_clock::now() >= deadline) return false;
            changed_.wait_for(lock, 50ms);
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// What the test server answers at a path.
struct Answer {
    // LiveThenGone: the live plan, then a reset, and the server stops
    // listening, as a server that has gone away.
    enum Kind { Bytes, Held, Live, LiveThenGone } kind = Bytes;
    fixtures::Bytes body;
    fixtures::Serving serving;    // Bytes: how the body is sent
    std::optional<fixtures::Serving> ranged; // Bytes: how a Range request is answered, when not so
    size_t held_at = 0;           // Held: body bytes sent before the gate
    Gate *gate = nullptr;         // Held
    fixtures::LivePlan live;      // Live
};

// An HTTP server on 127.0.0.1 with the answers a test gives it; any other
// path is a 404.
class TestServer {
public:
    TestServer() : server_([this](const fixtures::HttpRequest &request, fixtures::HttpReply &reply) {
        serve(request, reply);
    }) {}

    std::string add(const std::string &path, Answer answer) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[path] = std::move(answer);
        return server_.url(path);
    }
    std::string url(const std::string &path) const { return server_.url(path); }
    size_t requests() const { return server_.requests().size(); }
    std::vector<fixtures::HttpRequest> request_log() const { return server_.requests(); }

private:
    void serve(const fixtures::HttpRequest &request, fixtures::HttpReply &reply) {
        const Answer *answer = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = answers_.find(request.target);
            if (it != answers_.end()) answer = &it->second;
        }
        if (answer == nullptr) return fixtures::ServeStatus(reply, 404, "Not Found");
        switch (answer->kind) {
        case Answer::Bytes:
            return fixtures::ServeBytes(request, reply, answer->body,
                                        request.has_range && answer->ranged ? *answer->ranged : answer->serving);
        case Answer::Live: return fixtures::ServeLive(reply, answer->live);
        case Answer::LiveThenGone:
            fixtures::ServeLive(reply, answer->live);
            server_.close_listener();
            return reply.reset();
        case Answer::Held: {
            const fixtures::Bytes &body = answer->body;
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/flac\r\nConnection: close\r\n"
                                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
            if (!reply.send(head) || !reply.send(body.data(), answer->held_at)) return;
            if (answer->gate->wait(reply, 30s)) reply.send(body.data() + answer->held_at, body.size() - answer->held_at);
            return;
        }
        }
    }

    std::mutex mutex_;
    std::map<std::string, Answer> answers_; // entries are never removed while serving
    fixtures::HttpServer server_;           // last: stops before the answers go
};

fixtures::Bytes file_bytes(const std::string &path) {
    const std::string text = read_file(path);
    return fixtures::Bytes(text.begin(), text.end());
}

Answer bytes_answer(const std::string &path, fixtures::Serving serving = {}) {
    Answer answer;
    answer.body = file_bytes(path);
    answer.serving = serving;
    return answer;
}

// The lines of `text` after the first (the input's name in `info`).
std::vector<std::string> after_name(const std::string &text) {
    std::vector<std::string> lines = split_lines(text);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
}

json without_file(const std::string &line) {
    json object = json::parse(line);
    object.erase("file");
    return object;
}

// The interleaved 16-bit little-endian bytes of `frames` frames of a live
// plan's loop, played again and again from its start.
std::string loop_bytes(const fixtures::LivePlan &plan, uint64_t frames) {
    const size_t loop_frames = plan.loop.size() / plan.channels;
    std::string bytes;
    bytes.reserve(frames * plan.channels * 2);
    for (uint64_t frame = 0; frame < frames; ++frame)
        for (unsigned channel = 0; channel < plan.channels; ++channel) {
            const int32_t sample = plan.loop[(frame % loop_frames) * plan.channels + channel];
            bytes.push_back(static_cast<char>(sample & 0xFF));
            bytes.push_back(static_cast<char>((sample >> 8) & 0xFF));
        }
    return bytes;
}

// The samples of a decode's output, checked to have the unknown-size header
// when it is a WAV on a pipe of a network source (`arriving`).
std::string pipe_samples_if(const Decoded &decoded, Target target, bool arriving = true) {
    std::string samples;
    WavFile wav;
    const bool unknown = arriving && target == Target::WavPipe;
    EXPECT_TRUE(samples_of(decoded, target, samples, &wav, unknown));
    EXPECT_EQ(wav.unknown_sizes, unknown);
    return samples;
}

// ---- A URL serves what the file holds -------------------------------------------

struct InputCase {
    const char *name;
    Source source;
    bool length; // Content-Length, else a chunked answer
};

void PrintTo(const InputCase &c, std::ostream *out) { *out << c.name; }

class UrlInput : public ::testing::TestWithParam<InputCase> {};

// info, info --json, decode onto a file and a pipe, and test: each gives for
// the URL what it gives for the file (the MD5 included, read from the URL's
// own first bytes), and the decode is flac's.
TEST_P(UrlInput, InfoDecodeAndTestEqualTheLocalFile) {
    const InputCase &c = GetParam();
    TempDir dir;
    Source source = c.source;
    source.frames = 3 * kRate;
    const std::string path = encode(dir, "x", source);
    fixtures::Serving serving;
    serving.length = c.length;
    TestServer server;
    const std::string url = server.add("/music/x", bytes_answer(path, serving));

    const RunResult local_info = run_tool({"info", path});
    const RunResult url_info = run_tool({"info", url});
    ASSERT_EQ(local_info.status, 0) << local_info.err;
    ASSERT_EQ(url_info.status, 0) << url_info.err;
    EXPECT_EQ(split_lines(url_info.out).front(), url);
    EXPECT_EQ(after_name(url_info.out), after_name(local_info.out));
    EXPECT_THAT(url_info.out, Not(HasSubstr("(none stored)"))) << "the MD5 of the URL's STREAMINFO";

    const RunResult local_json = run_tool({"info", "--json", path});
    const RunResult url_json = run_tool({"info", "--json", url});
    ASSERT_EQ(url_json.status, 0) << url_json.err;
    EXPECT_EQ(without_file(url_json.out), without_file(local_json.out));

    for (const Target target : {Target::WavFile, Target::WavPipe}) {
        SCOPED_TRACE(target_name(target));
        const Decoded local = decode(path, target, dir);
        const Decoded remote = decode(url, target, dir);
        ASSERT_EQ(remote.run.status, 0) << remote.run.err;
        EXPECT_EQ(remote.run.err, "");
        if (target == Target::WavFile) {
            EXPECT_TRUE(same_bytes(remote.bytes, local.bytes));
        }
        // On a pipe the header cannot state the length of a source that is
        // still arriving; the samples are the same.
        const std::string samples = pipe_samples_if(remote, target);
        EXPECT_TRUE(same_bytes(samples, pipe_samples_if(local, target, false)));
        if (have_flac()) {
            EXPECT_TRUE(same_bytes(samples, flac_reference(path)));
        }
    }

    // The summary names the check of the MD5 that came over the network.
    const RunResult summary = run_tool({"decode", url, "-o", dir.file("summary.wav")});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_THAT(summary.err, HasSubstr(url + ": wrote 132300 frames (0:00:03.000) to " + dir.file("summary.wav") +
                                       ", MD5 ok\n"));
    const RunResult tested = run_tool({"test", url});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(tested.err, url + ": ok\n");
}

INSTANTIATE_TEST_SUITE_P(
    Network, UrlInput,
    ::testing::Values(InputCase{"Native16", {16, 2, kRate, 0, false, true}, true},
                      InputCase{"Ogg16", {16, 2, kRate, 0, true, true}, true},
                      // 24 bits come through the float form: the depth must be
                      // known from the URL's STREAMINFO before the stream is made.
                      InputCase{"Native24Chunked", {24, 2, kRate, 0, false, true}, false},
                      InputCase{"Ogg24Chunked", {24, 2, kRate, 0, true, true}, false}),
    [](const ::testing::TestParamInfo<InputCase> &param) { return std::string(param.param.name); });

// A server that takes no byte ranges cannot move the stream: --start reads
// forward to the frame, as for standard input, and the progress line says so
// while it does; the output is flac's from there.
TEST(UrlStart, ReadsForwardWhereTheServerCannotJump) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    const std::string path = encode(dir, "x", Source{16, 2, kRate, 6 * kRate, false, true});
    Answer answer = bytes_answer(path);
    answer.serving.ranges = false;
    answer.serving.bytes_per_second = static_cast<double>(answer.body.size()) / 4; // long enough for the line
    TestServer server;
    const std::string url = server.add("/x.flac", answer);
    RunOptions terminal;
    terminal.stderr_terminal = true;
    terminal.terminal_columns = 200;
    const RunResult run = run_tool({"decode", url, "--start", "4s", "--raw", "-o", dir.file("x.raw")}, terminal);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr(url + ": "));
    EXPECT_THAT(run.err, HasSubstr(", reading forward to frame 176400 (0:00:04.000): this source cannot move"));
    EXPECT_THAT(run.err, Not(HasSubstr("error 7")));
    EXPECT_TRUE(same_bytes(read_file(dir.file("x.raw")), flac_reference(path).substr(4 * kRate * 4)));
}

// ---- Arriving slowly ----------------------------------------------------------------

struct ArrivalCase {
    const char *name;
    bool ogg;
    bool length;
};

void PrintTo(const ArrivalCase &c, std::ostream *out) { *out << c.name; }

class UrlArrival : public ::testing::TestWithParam<ArrivalCase> {};

// Half the file, 5 s of nothing (longer than the plugin's 3 s stall bound),
// the rest: the decode waits, idly, and loses nothing.
TEST_P(UrlArrival, APauseInTheMiddleLosesNothingAndCostsNoProcessorTime) {
    const ArrivalCase &c = GetParam();
    TempDir dir;
    const std::string path = encode(dir, "x", Source{16, 2, kRate, 3 * kRate, c.ogg, true});
    fixtures::Serving serving;
    serving.length = c.length;
    serving.burst_bytes = (std::filesystem::file_size(path) + 1) / 2; // two bursts, one gap
    serving.gap = 5s;
    TestServer server;
    const std::string url = server.add("/x", bytes_answer(path, serving));

    const Decoded local = decode(path, Target::WavFile, dir);
    const auto started = std::chrono::steady_clock::now();
    const Decoded remote = decode(url, Target::WavFile, dir);
    const double wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(remote.run.status, 0) << remote.run.err;
    EXPECT_TRUE(same_bytes(remote.bytes, local.bytes));
    EXPECT_GE(wall_seconds, 5.0) << "the pause was not waited out";
    // Spinning through the pause would take about 5 s of processor time;
    // short sleeps take a few milliseconds (the rest is the decode itself).
    std::cout << "decode over a 5 s pause: " << remote.run.cpu_seconds << " s of processor time in " << wall_seconds
              << " s\n";
    EXPECT_LT(remote.run.cpu_seconds, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Network, UrlArrival,
                         ::testing::Values(ArrivalCase{"Native", false, true}, ArrivalCase{"OggChunked", true, false}),
                         [](const ::testing::TestParamInfo<ArrivalCase> &param) { return std::string(param.param.name); });

// ---- Breaks -------------------------------------------------------------------------

// An answer that breaks off part-way, each the way a server or a network does
// it. Where the server takes byte ranges the host resumes it and the output
// is the local file's, byte for byte; where it cannot, the tool says why
// (the host's words and curl's), keeps what was decoded, and fails.
struct BreakCase {
    const char *name;
    bool ogg;
    bool total;  // STREAMINFO states the total
    bool ranges;
    bool length; // Content-Length, else chunked
    std::vector<std::pair<double, fixtures::Fault>> breaks; // at these fractions of the file
    bool changes = false;     // a Range request finds another version (another ETag)
    const char *cause = "";   // a part of the failure, "" when the break is mended
};

void PrintTo(const BreakCase &c, std::ostream *out) { *out << c.name; }

class UrlBreak : public ::testing::TestWithParam<BreakCase> {};

TEST_P(UrlBreak, IsResumedByteExactOrFailsWithItsCause) {
    const BreakCase &c = GetParam();
    TempDir dir;
    const std::string path = encode(dir, "x", Source{16, 2, kRate, 3 * kRate, c.ogg, c.total});
    Answer answer = bytes_answer(path);
    answer.serving.ranges = c.ranges;
    answer.serving.length = c.length;
    answer.serving.etag = "\"one\"";
    for (const auto &[fraction, fault] : c.breaks)
        answer.serving.breaks.push_back({static_cast<uint64_t>(fraction * static_cast<double>(answer.body.size())), fault});
    if (c.changes) {
        answer.ranged = answer.serving;
        answer.ranged->etag = "\"two\"";
    }
    TestServer server;
    const std::string url = server.add("/x", answer);

    RunOptions options;
    options.environment = {{"ZEVO_NET_IDLE_TIMEOUT_MS", "1000"}};
    const Decoded local = decode(path, Target::RawFile, dir);
    const auto started = std::chrono::steady_clock::now();
    const Decoded remote = decode(url, Target::RawFile, dir, {}, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << c.name << ": " << remote.bytes.size() << " of " << local.bytes.size() << " bytes in " << seconds
              << " s, " << remote.run.cpu_seconds << " s of processor time; " << remote.run.err;
    if (*c.cause == '\0') {
        ASSERT_EQ(remote.run.status, 0) << remote.run.err;
        EXPECT_EQ(remote.run.err, "");
        EXPECT_TRUE(same_bytes(remote.bytes, local.bytes));
        return;
    }
    EXPECT_EQ(remote.run.status, 1);
    // One line: the URL, the host's account of the break, curl's cause,
    // and the output kept with what was decoded.
    const std::vector<std::string> lines = split_lines(remote.run.err);
    ASSERT_EQ(lines.size(), 1u) << remote.run.err;
    EXPECT_THAT(lines[0], ::testing::StartsWith(url + ": the transfer broke off at byte "));
    EXPECT_THAT(lines[0], HasSubstr(c.cause));
    EXPECT_THAT(lines[0], ::testing::MatchesRegex(".*; " + std::regex_replace(remote.output_name, std::regex("[.]"), "[.]") +
                                                   " keeps the [0-9]+ frames decoded before it"));
    ASSERT_GT(remote.bytes.size(), 0u) << "nothing of what arrived came out";
    ASSERT_LT(remote.bytes.size(), local.bytes.size());
    EXPECT_TRUE(same_bytes(remote.bytes, local.bytes.substr(0, remote.bytes.size())));
}

using fixtures::Fault;

INSTANTIATE_TEST_SUITE_P(
    Network, UrlBreak,
    ::testing::Values(
        BreakCase{"ResetThreeTimes", false, false, true, true, {{0.25, Fault::Reset}, {0.5, Fault::Reset}, {0.75, Fault::Reset}}},
        BreakCase{"ShortOfItsLength", false, true, true, true, {{0.5, Fault::Close}}},
        BreakCase{"MalformedChunk", true, true, true, false, {{0.5, Fault::BadChunk}}},
        BreakCase{"StallIntoTheIdleTimeout", true, false, true, true, {{0.5, Fault::Stall}}},
        BreakCase{"ResetWithoutRanges", false, false, false, true, {{0.5, Fault::Reset}}, false,
                  "Connection reset by peer (the server takes no byte ranges, so it cannot be resumed)"},
        BreakCase{"StallWithoutRanges", false, true, false, true, {{0.5, Fault::Stall}}, false,
                  ": no data for 1000 ms (the server takes no byte ranges"},
        BreakCase{"ChangedBetweenRequests", false, true, true, true, {{0.5, Fault::Close}}, true,
                  "; resuming it failed: the resource changed between requests (ETag \"one\", now \"two\")"}),
    [](const ::testing::TestParamInfo<BreakCase> &param) { return std::string(param.param.name); });

// Each resume shows in the progress line while it lasts.
TEST(UrlBreakProgress, TheProgressLineCountsTheResumes) {
    TempDir dir;
    const std::string path = encode(dir, "x", Source{16, 2, kRate, 3 * kRate, false, true});
    Answer answer = bytes_answer(path);
    const uint64_t size = answer.body.size();
    answer.serving.bytes_per_second = static_cast<double>(size) / 3; // long enough for the line to show
    answer.serving.breaks = {{size / 5, Fault::Reset}, {size * 2 / 5, Fault::Reset}};
    TestServer server;
    const std::string url = server.add("/x", answer);
    RunOptions terminal;
    terminal.stderr_terminal = true;
    terminal.terminal_columns = 120;
    const RunResult run = run_tool({"decode", url, "-o", dir.file("x.wav")}, terminal);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("%"));
    EXPECT_TRUE(std::regex_search(run.err, std::regex("\\] +[0-9]+% [0-9.]+ MB, resumed 2 times"))) << run.err;
    EXPECT_THAT(run.err, HasSubstr(url + ": wrote 132300 frames (0:00:03.000) to " + dir.file("x.wav") + ", MD5 ok"));
}



// ---- Writing while the transfer goes on ----------------------------------------------------

class UrlOnStandardOutput : public ::testing::TestWithParam<ArrivalCase> {};

// The server sends 60 % of the file and holds the rest back until the test
// has read the WAV header and a second of audio from the tool's standard
// output; then the rest, and the whole output is the local decode's.
TEST_P(UrlOnStandardOutput, WritesAudioBeforeTheTransferHasFinished) {
    const ArrivalCase &c = GetParam();
    TempDir dir;
    const std::string path = encode(dir, "x", Source{16, 2, kRate, 6 * kRate, c.ogg, true});
    Gate gate;
    Answer answer = bytes_answer(path);
    answer.kind = Answer::Held;
    answer.held_at = answer.body.size() * 6 / 10;
    answer.gate = &gate;
    TestServer server;
    const std::string url = server.add("/x", std::move(answer));

    const Decoded local = decode(path, Target::WavPipe, dir);
    RunningTool tool({"decode", "-s", url, "-o", "-"});
    const size_t one_second = kWavHeaderBytes + kRate * 4;
    const size_t early = tool.read_output(one_second, 20s).size();
    gate.open();
    const RunResult run = tool.wait(30s);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_GE(early, one_second) << "standard output held back what had been decoded";
    EXPECT_TRUE(same_bytes(pipe_samples_if(Decoded{run, run.out, "standard output"}, Target::WavPipe),
                           pipe_samples_if(local, Target::WavPipe, false)));
}

// Ctrl-C while the tool waits for a source that has stopped: it ends at once
// (long before the host's idle timeout of 30 s), as after any interrupt.
TEST_P(UrlOnStandardOutput, CtrlCWhileWaitingStopsAtOnce) {
    const ArrivalCase &c = GetParam();
    TempDir dir;
    const std::string path = encode(dir, "x", Source{16, 2, kRate, 6 * kRate, c.ogg, true});
    fixtures::Serving serving;
    serving.length = c.length;
    serving.stall_after = std::filesystem::file_size(path) / 2;
    TestServer server;
    const std::string url = server.add("/x", bytes_answer(path, serving));

    RunningTool tool({"decode", url, "-o", "-"});
    // Everything decodable from the first half, read for 1.5 s so that the
    // tool is left waiting for the source, not for the pipe.
    ASSERT_GE(tool.read_output(kWavHeaderBytes + 6 * kRate * 4, 1500ms).size(), kWavHeaderBytes + kRate * 4);
    const auto interrupted = std::chrono::steady_clock::now();
    tool.signal(SIGINT);
    const RunResult run = tool.wait(10s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - interrupted).count();
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_THAT(run.err, HasSubstr(url + ": interrupted"));
    EXPECT_LT(seconds, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Network, UrlOnStandardOutput,
                         ::testing::Values(ArrivalCase{"Native", false, true}, ArrivalCase{"OggChunked", true, false}),
                         [](const ::testing::TestParamInfo<ArrivalCase> &param) { return std::string(param.param.name); });

// ---- Live streams -----------------------------------------------------------------------

fixtures::LivePlan live_plan(bool real_time) {
    fixtures::LivePlan plan;
    plan.loop = fixtures::Signal(kRate, 2, 16, 3);
    plan.real_time = real_time;
    return plan;
}

Answer live_answer(Answer::Kind kind, const fixtures::LivePlan &plan) {
    Answer answer;
    answer.kind = kind;
    answer.live = plan;
    return answer;
}

// A live stream whose server goes away: the host's three tries to reconnect
// fail, and the tool says so and keeps what it decoded.
TEST(UrlBreakLive, AServerGoneMidStreamFailsTheDecode) {
    TempDir dir;
    TestServer server;
    fixtures::LivePlan plan = live_plan(false);
    plan.most_seconds = 2;
    const Answer answer = live_answer(Answer::LiveThenGone, plan);
    const std::string url = server.add("/live", answer);
    const Decoded decoded = decode(url, Target::RawPipe, dir);
    EXPECT_EQ(decoded.run.status, 1);
    const std::vector<std::string> lines = split_lines(decoded.run.err);
    ASSERT_EQ(lines.size(), 1u) << decoded.run.err;
    EXPECT_THAT(lines[0], ::testing::StartsWith(url + ": the stream broke off after "));
    EXPECT_THAT(lines[0], HasSubstr("Connection reset by peer; 3 tries to reconnect failed, the last: "));
    EXPECT_THAT(lines[0], HasSubstr("Couldn't connect to server; standard output keeps the "));
    ASSERT_GT(decoded.bytes.size(), kRate * 4u);
    EXPECT_TRUE(same_bytes(decoded.bytes, loop_bytes(answer.live, decoded.bytes.size() / 4)));
}

// An endless live Ogg FLAC stream (no length, no total, no MD5): info says
// so, and decode --frames N writes exactly those frames and ends, exit 0.
TEST(LiveStream, DecodesTheFramesAskedForAndEnds) {
    TempDir dir;
    TestServer server;
    const Answer answer = live_answer(Answer::Live, live_plan(false));
    const std::string url = server.add("/live", answer);

    const RunResult info = run_tool({"info", url});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("  length:   not known before the end of the stream\n"));
    EXPECT_THAT(info.out, HasSubstr("  md5:      (none stored)\n"));

    constexpr uint64_t kFrames = 100'000;
    for (const Target target : {Target::WavFile, Target::RawPipe}) {
        SCOPED_TRACE(target_name(target));
        const Decoded decoded = decode(url, target, dir, {"--frames", std::to_string(kFrames)});
        ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
        EXPECT_EQ(decoded.run.err, "");
        std::string samples;
        ASSERT_TRUE(samples_of(decoded, target, samples));
        EXPECT_TRUE(same_bytes(samples, loop_bytes(answer.live, kFrames)));
    }

    // It cannot move: a start is reached by reading up to it.
    const Decoded later = decode(url, Target::RawPipe, dir, {"--start", "50000", "--frames", "1000"});
    ASSERT_EQ(later.run.status, 0) << later.run.err;
    EXPECT_TRUE(same_bytes(later.bytes, loop_bytes(answer.live, 51000).substr(50000 * 4)));
}

// Without a length the progress line shows the time decoded and the bytes
// received, not a percentage.
TEST(LiveStream, ProgressShowsTheTimeDecodedAndTheBytesReceived) {
    TempDir dir;
    TestServer server;
    // Real time, so that the decode lasts long enough for the line to show.
    const std::string url = server.add("/live", live_answer(Answer::Live, live_plan(true)));

    RunOptions terminal;
    terminal.stderr_terminal = true;
    terminal.terminal_columns = 100;
    // Three seconds of audio: the line shows once a decode has taken 2 s.
    const RunResult run = run_tool({"decode", url, "--frames", std::to_string(3 * kRate), "-o", dir.file("live.wav")},
                                   terminal);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex("\r" + url + ": 0:00:0[0-9]\\.[0-9]{3} decoded, [0-9]+\\.[0-9] MB received")))
        << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("%")));
}

// Three Ogg FLAC links joined, each under its own serial number, two of one
// rate and a third of another; each also alone in `links`' files. `totals`:
// STREAMINFO completed (total and MD5), else as a live encoder leaves it.
fixtures::Bytes radio_links(const TempDir &dir, bool totals, std::vector<std::string> &links) {
    fixtures::Bytes body;
    const unsigned rates[] = {kRate, kRate, 48000};
    for (unsigned i = 0; i < 3; ++i) {
        fixtures::Encoding e;
        e.ogg = true;
        e.total_samples = totals;
        e.rate = rates[i];
        e.ogg_serial = 500 + i;
        const fixtures::Bytes link = fixtures::Encode(fixtures::Signal(kRate + 10007 * i, 2, 16, 60 + i), e);
        links.push_back(dir.file("link" + std::to_string(i) + ".oga"));
        fixtures::WriteFile(links.back(), link);
        body.insert(body.end(), link.begin(), link.end());
    }
    return body;
}

// A chained live stream on a pipe, as internet radio sends it: two links of
// one format, written whole behind the unknown-size header, then a third of
// another rate, which ends the output with a line that names it, and fails. Read
// back with libsndfile, the samples are the links' own decodes, one after
// the other.
TEST(LiveStream, ChainedLinksOnAPipeAreWrittenWhole) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    std::vector<std::string> links;
    // As a live encoder writes them: no totals.
    const fixtures::Bytes body = radio_links(dir, false, links);
    const uint64_t third_at = std::filesystem::file_size(links[0]) + std::filesystem::file_size(links[1]);
    Answer answer;
    answer.body = body;
    answer.serving.ranges = false;
    answer.serving.length = false; // no length: a live stream
    TestServer server;
    const std::string url = server.add("/radio.oga", answer);

    // Standard output takes one stream only: the rest is not written, and
    // that fails.
    const RunResult run = run_tool({"decode", url, "-o", "-"});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string expected = flac_reference(links[0]) + flac_reference(links[1]);
    const uint64_t frames = expected.size() / 4;
    // The summary names each link that has no MD5, or whose STREAMINFO a
    // live stream cannot give again.
    EXPECT_EQ(run.err, url + ": wrote " + std::to_string(frames) + " frames (" + clock_time(frames, kRate) +
                           ") to standard output; link 1: no MD5 stored; link 2: MD5 cannot be checked: STREAMINFO "
                           "cannot be read from this input\n" +
                           url + ": link 3, at byte " + std::to_string(third_at) +
                           " of the source, has another format; standard output takes one stream only, so the "
                           "output ends before it\n");
    WavFile wav;
    ASSERT_TRUE(read_wav(run.out, wav, true));
    EXPECT_TRUE(wav.unknown_sizes);
    std::vector<int32_t> want = le_samples(expected, 2);
    for (int32_t &sample : want) sample = static_cast<int32_t>(static_cast<uint32_t>(sample) << 16);
    const std::vector<int32_t> got = sndfile_ints(run.out);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// The same chain from a server that takes byte ranges: the rest from the
// link of another rate on is asked for from its offset, into a further
// output beside the first, and each link is checked against its own MD5.
TEST(ChainedUrl, TheRestGoesIntoAFurtherOutput) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    std::vector<std::string> links;
    const fixtures::Bytes body = radio_links(dir, true, links);
    Answer answer;
    answer.body = body;
    TestServer server;
    const std::string url = server.add("/radio.oga", answer);
    const RunResult run = run_tool({"decode", url, "-o", dir.file("radio.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("to " + dir.file("radio.wav") + ", MD5 ok (2 links)\n"));
    EXPECT_THAT(run.err, HasSubstr(url + " (from link 3): wrote"));
    EXPECT_THAT(run.err, HasSubstr("to " + dir.file("radio.link3.wav") + ", MD5 ok\n"));
    WavFile wav;
    ASSERT_TRUE(read_wav(read_file(dir.file("radio.wav")), wav));
    EXPECT_TRUE(same_bytes(wav.data, flac_reference(links[0]) + flac_reference(links[1])));
    ASSERT_TRUE(read_wav(read_file(dir.file("radio.link3.wav")), wav));
    EXPECT_EQ(wav.rate, 48000u);
    EXPECT_TRUE(same_bytes(wav.data, flac_reference(links[2])));
}

// The user information of a URL (a name and a password) goes to the server
// and into no line the tool prints: info's text and JSON, the summary, the
// progress line, test's verdict, a failed open's reason, a break's cause.
TEST(Credentials, NoLineTheToolPrintsShowsThem) {
    TempDir dir;
    const std::string path = encode(dir, "x", Source{16, 2, kRate, 3 * kRate, false, true});
    Answer paced = bytes_answer(path);
    paced.serving.bytes_per_second = static_cast<double>(paced.body.size()) / 2.5; // so that the progress line shows
    Answer cut = bytes_answer(path);
    cut.serving.ranges = false;
    cut.serving.breaks = {{cut.body.size() / 2, fixtures::Fault::Close}};
    TestServer server;
    server.add("/x.flac", bytes_answer(path));
    server.add("/paced.flac", paced);
    server.add("/cut.flac", cut);
    const auto secret = [&](const std::string &at) { return "http://listener:hunter2@" + server.url(at).substr(7); };
    const auto shown = [&](const std::string &at) { return "http://***@" + server.url(at).substr(7); };
    RunOptions terminal;
    terminal.stderr_terminal = true;
    terminal.terminal_columns = 200;

    std::vector<RunResult> runs;
    runs.push_back(run_tool({"info", secret("/x.flac")}));
    EXPECT_EQ(split_lines(runs.back().out).front(), shown("/x.flac"));
    runs.push_back(run_tool({"info", "--json", secret("/x.flac")}));
    EXPECT_EQ(json::parse(runs.back().out)["file"], shown("/x.flac"));
    runs.push_back(run_tool({"decode", secret("/paced.flac"), "-o", dir.file("x.wav")}, terminal));
    EXPECT_THAT(runs.back().err, HasSubstr("% 0."));
    EXPECT_THAT(runs.back().err, HasSubstr(shown("/paced.flac") + ": wrote 132300 frames"));
    runs.push_back(run_tool({"test", secret("/x.flac")}));
    EXPECT_EQ(runs.back().err, shown("/x.flac") + ": ok\n");
    runs.push_back(run_tool({"info", secret("/missing.flac")}));
    EXPECT_EQ(runs.back().err, shown("/missing.flac") + ": HTTP 404 Not Found\n");
    runs.push_back(run_tool({"decode", secret("/cut.flac"), "-o", dir.file("cut.wav")}));
    EXPECT_THAT(runs.back().err, ::testing::StartsWith(shown("/cut.flac") + ": the transfer broke off at byte "));
    runs.push_back(run_tool({"test", secret("/cut.flac")}));
    EXPECT_THAT(runs.back().err, ::testing::StartsWith(shown("/cut.flac") + ": the transfer broke off at byte "));
    for (const RunResult &run : runs) {
        for (const std::string &line : split_lines(run.out + "\n" + run.err)) {
            EXPECT_THAT(line, Not(HasSubstr("hunter2")));
            EXPECT_THAT(line, Not(HasSubstr("listener")));
        }
    }
    // libcurl was given them: the server saw them as HTTP basic authentication.
    for (const fixtures::HttpRequest &request : server.request_log()) {
        const auto authorization = request.headers.find("authorization");
        ASSERT_NE(authorization, request.headers.end()) << request.target;
        EXPECT_EQ(authorization->second, "Basic bGlzdGVuZXI6aHVudGVyMg==");
    }
}

// ---- Failing opens ---------------------------------------------------------------------

struct FailureCase {
    const char *name;
    const char *command;
    bool refused; // a port where nothing listens, else a 404
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class UrlFailure : public ::testing::TestWithParam<FailureCase> {};

// The host's cause, on one line after the URL; status 1; no output left.
TEST_P(UrlFailure, ShowsTheHostsCause) {
    const FailureCase &c = GetParam();
    TempDir dir;
    TestServer server;
    const std::string url = c.refused
        ? "http://127.0.0.1:" + std::to_string(fixtures::RefusingPort()) + "/x.flac"
        : server.url("/missing.flac");
    std::vector<std::string> args{c.command, url};
    if (std::string(c.command) == "decode") args.insert(args.end(), {"-o", dir.file("out.wav")});
    const RunResult run = run_tool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    if (c.refused) {
        EXPECT_THAT(run.err, ::testing::StartsWith(url + ": "));
        EXPECT_THAT(run.err, HasSubstr("Couldn't connect to server"));
        EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
    } else {
        EXPECT_EQ(run.err, url + ": HTTP 404 Not Found\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
}

INSTANTIATE_TEST_SUITE_P(Network, UrlFailure,
                         ::testing::Values(FailureCase{"Info404", "info", false}, FailureCase{"Decode404", "decode", false},
                                           FailureCase{"Test404", "test", false},
                                           FailureCase{"InfoRefused", "info", true},
                                           FailureCase{"DecodeRefused", "decode", true},
                                           FailureCase{"TestRefused", "test", true}),
                         [](const ::testing::TestParamInfo<FailureCase> &param) { return std::string(param.param.name); });

// ---- The network library ------------------------------------------------------------------

// The host loads libcurl for the first URL only: the loader's own account
// (LD_DEBUG) of a local decode names no libcurl, that of a URL's does; and
// without the library a URL fails naming it while a local file decodes.
TEST(NetworkLibrary, LoadedForAUrlOnlyAndNamedWhenMissing) {
    TempDir dir;
    const std::string path = encode(dir, "x", Source{16, 2, kRate, kRate, false, true});
    TestServer server;
    const std::string url = server.add("/x.flac", bytes_answer(path));

    RunOptions loader;
    loader.environment = {{"LD_DEBUG", "libs"}};
    const RunResult local = run_tool({"decode", "-s", path, "-o", dir.file("local.wav")}, loader);
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_THAT(local.err, HasSubstr("libzevo.so")) << "the loader's account is not in standard error";
    EXPECT_THAT(local.err, Not(HasSubstr("libcurl")));
    const RunResult remote = run_tool({"info", url}, loader);
    ASSERT_EQ(remote.status, 0) << remote.err;
    EXPECT_THAT(remote.err, HasSubstr("libcurl.so.4"));

    RunOptions without;
    without.environment = {{"ZEVO_NET_LIBRARY", "libcurl-absent.so.4"}};
    const RunResult missing = run_tool({"info", url}, without);
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, ::testing::StartsWith(url + ": http and https need libcurl (libcurl-absent.so.4), "
                                                         "which could not be loaded: "));
    EXPECT_EQ(split_lines(missing.err).size(), 1u) << missing.err;
    const RunResult still = run_tool({"decode", "-s", path, "-o", dir.file("still.wav")}, without);
    EXPECT_EQ(still.status, 0) << still.err;
    EXPECT_EQ(read_file(dir.file("still.wav")), read_file(dir.file("local.wav")));
}

// ---- https --------------------------------------------------------------------------------

// openssl's own test server with a certificate made for 127.0.0.1: trusted
// through the host's setting, the URL gives what the file gives; without
// it, the host's cause names the certificate.
TEST(Https, InfoAndDecodeEqualTheLocalFile) {
    if (!find_program("openssl")) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    const std::string path = encode(dir, "x", Source{16, 2, kRate, 2 * kRate, true, true});
    fixtures::TlsServer server(dir.file(""));
    ASSERT_TRUE(server.up()) << "openssl s_server did not start";
    // The answer is a file of its own beside the FLAC file, headers and all.
    server.serve_file("x.http", file_bytes(path), "audio/ogg");
    const std::string url = server.url("/x.http");

    const RunResult untrusted = run_tool({"info", url});
    EXPECT_EQ(untrusted.status, 1);
    EXPECT_THAT(untrusted.err, ::testing::StartsWith(url + ": "));
    EXPECT_THAT(untrusted.err, HasSubstr("certificate"));

    RunOptions trusting;
    trusting.environment = {{"ZEVO_NET_CA_FILE", server.certificate()}};
    const RunResult info = run_tool({"info", url}, trusting);
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(after_name(info.out), after_name(run_tool({"info", path}).out));
    const Decoded local = decode(path, Target::WavFile, dir);
    const Decoded remote = decode(url, Target::WavFile, dir, {}, trusting);
    ASSERT_EQ(remote.run.status, 0) << remote.run.err;
    EXPECT_TRUE(same_bytes(remote.bytes, local.bytes));
}

}  // namespace
}  // namespace zevoflac::test
