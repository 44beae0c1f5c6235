// Several inputs at once (decode and test with -j): every output byte for
// byte what flac -d writes, whatever the number of jobs; one line per input,
// in input order; a failing input fails the batch and leaves the others
// whole; an interrupt stops them all and leaves no partial file.
#include "decode_support.hpp"
#include "http_server.h"
#include "live_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct BatchInput {
    std::string path;   // the input
    std::string output; // where decode puts it: beside it, with .wav
    std::string wav;    // flac -d's WAV of the same samples
};

// Inputs of several depths and channel counts, native and Ogg, of lengths
// that end inside a block, each of them several of the tool's reads long.
std::vector<BatchInput> make_inputs(const TempDir &dir) {
    const Source sources[] = {
        {16, 2, 44100, 60001}, {24, 2, 96000, 30011, true}, {8, 1, 22050, 70003},  {16, 2, 44100, 45007, true},
        {12, 3, 32000, 20011}, {20, 4, 48000, 25013},       {24, 8, 48000, 9001, true}, {16, 7, 44100, 8009},
        {16, 1, 8000, 1001},
    };
    std::vector<BatchInput> inputs;
    for (const Source &source : sources) {
        const std::string name = "in" + std::to_string(inputs.size());
        Source native = source;
        native.ogg = false;
        BatchInput input;
        input.wav = flac_wav_bytes(encode(dir, name + "-native", native));
        input.path = encode(dir, name, source);
        input.output = dir.file(name + ".wav");
        inputs.push_back(input);
    }
    return inputs;
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<BatchInput> &inputs) {
    for (const BatchInput &input : inputs) args.push_back(input.path);
    return args;
}

const std::vector<std::vector<std::string>> kJobs = {{"-j", "1"}, {}, {"-j", "8"}};

std::string jobs_name(const std::vector<std::string> &jobs) { return jobs.empty() ? "default" : jobs[0] + " " + jobs[1]; }

TEST(Batch, DecodesEachInputAsFlacDoes) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    const std::vector<BatchInput> inputs = make_inputs(dir);
    for (const std::vector<std::string> &jobs : kJobs) {
        SCOPED_TRACE(jobs_name(jobs));
        std::vector<std::string> args = {"decode", "-f"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        const RunResult run = run_tool(with(args, inputs));
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = split_lines(run.err);
        ASSERT_EQ(lines.size(), inputs.size()) << run.err;
        for (size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(inputs[i].path);
            EXPECT_THAT(lines[i], ::testing::StartsWith(inputs[i].path + ": wrote "));
            EXPECT_THAT(lines[i], ::testing::EndsWith(" to " + inputs[i].output + ", MD5 ok"));
            EXPECT_TRUE(same_bytes(read_file(inputs[i].output), inputs[i].wav));
            fs::remove(inputs[i].output);
        }
    }
}

TEST(Batch, TestsEachInputInOrder) {
    TempDir dir;
    const std::vector<BatchInput> inputs = make_inputs(dir);
    std::string expected;
    for (const BatchInput &input : inputs) expected += input.path + ": ok\n";
    for (const std::vector<std::string> &jobs : kJobs) {
        SCOPED_TRACE(jobs_name(jobs));
        std::vector<std::string> args = {"test"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        const RunResult run = run_tool(with(args, inputs));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, expected);
    }
}

// An input that cannot be opened and one cut short among good ones: the
// batch fails, the good outputs are whole, the unopened one has none, and
// each input's line stands in its place.
TEST(Batch, AFailingInputFailsTheBatchAndLeavesTheOthersWhole) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    std::vector<BatchInput> inputs = make_inputs(dir);
    BatchInput garbage{dir.file("garbage.flac"), dir.file("garbage.wav"), ""};
    write_file(garbage.path, "not audio at all");
    BatchInput cut{dir.file("cut.flac"), dir.file("cut.wav"), ""};
    const std::string whole = read_file(inputs[0].path);
    write_file(cut.path, whole.substr(0, whole.size() / 2));
    inputs.insert(inputs.begin() + 1, garbage);
    inputs.insert(inputs.begin() + 4, cut);
    for (const std::vector<std::string> &jobs : kJobs) {
        SCOPED_TRACE(jobs_name(jobs));
        std::vector<std::string> args = {"decode", "-f"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        const RunResult run = run_tool(with(args, inputs));
        EXPECT_EQ(run.status, 1);
        const std::vector<std::string> lines = split_lines(run.err);
        ASSERT_EQ(lines.size(), inputs.size() + 1) << run.err; // the cut one says what failed, then what it wrote
        size_t line = 0;
        for (const BatchInput &input : inputs) {
            SCOPED_TRACE(input.path);
            if (&input == &inputs[1]) {
                EXPECT_EQ(lines[line++], garbage.path + ": not a FLAC or Ogg FLAC stream (error 41)");
                EXPECT_FALSE(fs::exists(garbage.output));
                continue;
            }
            if (&input == &inputs[4]) {
                EXPECT_THAT(lines[line++], ::testing::StartsWith(cut.path + ": the stream ended at frame "));
                EXPECT_THAT(lines[line++], ::testing::StartsWith(cut.path + ": wrote "));
                continue;
            }
            EXPECT_THAT(lines[line++], ::testing::StartsWith(input.path + ": wrote "));
            EXPECT_TRUE(same_bytes(read_file(input.output), input.wav));
            fs::remove(input.output);
        }
    }
}

// An endless live stream among files, decoded with the files at once: Ctrl-C
// stops the batch with 130, and no temporary file nor partial output is
// left; the files done by then are whole.
TEST(Batch, AnInterruptLeavesNoPartialFile) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    std::vector<BatchInput> inputs = make_inputs(dir);
    fixtures::LivePlan plan;
    plan.loop = fixtures::Signal(44100, 2, 16, 3);
    plan.real_time = true;
    fixtures::HttpServer server([&](const fixtures::HttpRequest &, fixtures::HttpReply &reply) {
        fixtures::ServeLive(reply, plan);
    });
    const BatchInput live{server.url("/live.flac"), dir.file("live.wav"), ""};
    inputs.insert(inputs.begin() + 2, live);

    RunOptions options;
    options.working_directory = dir.file(""); // where the stream's output goes
    RunningTool tool(with({"decode", "-j", "4"}, inputs), options);
    // Temporary files are named .NAME.zevoflac-XXXXXX beside the output.
    const auto temporary = [&](const std::string &prefix) {
        for (const fs::directory_entry &entry : fs::directory_iterator(dir.file("")))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!temporary(".live.wav.zevoflac-") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(temporary(".live.wav.zevoflac-")) << "the stream's decode did not start";
    tool.signal(SIGINT);
    const RunResult run = tool.wait(20s);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_THAT(run.err, HasSubstr(live.path + ": interrupted; live.wav not written\n"));
    EXPECT_FALSE(temporary("."));
    EXPECT_FALSE(fs::exists(live.output));
    for (const BatchInput &input : inputs) {
        if (input.wav.empty() || !fs::exists(input.output)) continue;
        SCOPED_TRACE(input.path);
        EXPECT_TRUE(same_bytes(read_file(input.output), input.wav));
    }
}

// Two live streams decoded at once for three seconds, standard error on a
// terminal: one progress line for both, with how many files are done, wiped
// before each file's line, which comes in input order.
TEST(Batch, ShowsOneProgressLineOnATerminal) {
    TempDir dir;
    fixtures::LivePlan plan;
    plan.loop = fixtures::Signal(44100, 2, 16, 3);
    plan.real_time = true; // so that the decode lasts long enough for the line to show
    fixtures::HttpServer server([&](const fixtures::HttpRequest &, fixtures::HttpReply &reply) {
        fixtures::ServeLive(reply, plan);
    });
    RunOptions terminal;
    terminal.stderr_terminal = true;
    terminal.terminal_columns = 100;
    terminal.working_directory = dir.file("");
    const std::string first = server.url("/first.flac"), second = server.url("/second.flac");
    const RunResult run = run_tool({"decode", "--frames", std::to_string(3 * 44100), first, second}, terminal);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(\r\[[#.]+\] +[0-9]+% [0-2] of 2 files, [0-9]+\.[0-9] MB)")))
        << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("decoded,"))); // no line of a file's own
    const size_t first_line = run.err.find("\r\033[K" + first + ": wrote 132300 frames");
    const size_t second_line = run.err.find(second + ": wrote 132300 frames");
    EXPECT_NE(first_line, std::string::npos) << run.err;
    EXPECT_NE(second_line, std::string::npos) << run.err;
    EXPECT_LT(first_line, second_line);
}

}  // namespace
}  // namespace zevoflac::test
