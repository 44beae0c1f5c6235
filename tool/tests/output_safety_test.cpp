// What zevoflac decode does to the files around it: it never writes over its
// input, writes over an existing output only with -f, never leaves half a
// file or a temporary one behind, and says the system's reason when it
// cannot write.

#include "decode_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

std::set<std::string> names_in(const std::string &directory) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

// The output is the input under another name: the same path, a hard link, a
// symbolic link, a path through "..", standard input redirected from it.
// Refused, -f or not; the input is left as it was.
struct SameFileCase {
    const char *name;
    bool force;
};
void PrintTo(const SameFileCase &c, std::ostream *os) { *os << c.name; }

class OutputIsTheInput : public ::testing::TestWithParam<SameFileCase> {};

TEST_P(OutputIsTheInput, IsRefused) {
    const SameFileCase &c = GetParam();
    TempDir dir;
    const std::string input = dir.file("song.flac");
    const std::string original = read_file(sample_path("sample.flac"));
    write_file(input, original);
    fs::create_directory(dir.file("sub"));
    fs::create_hard_link(input, dir.file("hard.wav"));
    fs::create_symlink(input, dir.file("soft.wav"));
    const std::vector<std::string> force = c.force ? std::vector<std::string>{"-f"} : std::vector<std::string>{};

    struct Way {
        std::vector<std::string> args;
        RunOptions options;
    };
    std::vector<Way> ways = {
        {{"decode", input, "-o", input}, {}},
        {{"decode", input, "-o", dir.file("hard.wav")}, {}},
        {{"decode", input, "-o", dir.file("soft.wav")}, {}},
        {{"decode", input, "-o", dir.file("sub/../song.flac")}, {}},
        {{"decode", "file://" + input, "-o", input}, {}},
        {{"decode", "-", "-o", input}, {}},
    };
    ways.back().options.stdin_path = input;
    for (Way &way : ways) {
        way.args.insert(way.args.begin() + 1, force.begin(), force.end());
        SCOPED_TRACE(way.args.back());
        const RunResult run = run_tool(way.args, way.options);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, HasSubstr(": it is the input"));
        EXPECT_TRUE(same_bytes(read_file(input), original));
        EXPECT_EQ(names_in(dir.file("")), (std::set<std::string>{"song.flac", "sub", "hard.wav", "soft.wav"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputIsTheInput,
                         ::testing::Values(SameFileCase{"WithoutForce", false}, SameFileCase{"WithForce", true}),
                         [](const ::testing::TestParamInfo<SameFileCase> &param) {
                             return std::string(param.param.name);
                         });

// An existing output stays as it was without -f and is replaced with it; in
// both cases nothing else is left in the directory.
TEST(ExistingOutput, IsReplacedOnlyWithForce) {
    TempDir dir;
    const std::string input = sample_path("sample.flac");
    const std::string output = dir.file("out.wav");
    write_file(output, "precious");

    const RunResult refused = run_tool({"decode", input, "-o", output});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, input + ": " + output + " exists already; -f (--force) writes over it\n");
    EXPECT_EQ(read_file(output), "precious");

    const RunResult forced = run_tool({"decode", "--force", input, "-o", output});
    EXPECT_EQ(forced.status, 0) << forced.err;
    WavFile wav;
    EXPECT_TRUE(read_wav(read_file(output), wav));
    EXPECT_EQ(wav.sndfile.frames, 882000);
    EXPECT_EQ(names_in(dir.file("")), std::set<std::string>{"out.wav"});
}

// Failures to write give the system's reason and leave no file behind.
struct WriteFailure {
    const char *name;
    std::string output;
    const char *reason;
};
void PrintTo(const WriteFailure &c, std::ostream *os) { *os << c.name; }

class OutputCannotBeWritten : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(OutputCannotBeWritten, SaysTheSystemsReason) {
    const WriteFailure &c = GetParam();
    if (c.output == "/dev/full" && !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    const std::string output = c.output.empty() ? dir.file("missing/out.wav") : c.output;
    const RunResult run = run_tool({"decode", sample_path("sample.flac"), "-o", output});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(output + ": " + c.reason));
    EXPECT_TRUE(fs::is_empty(dir.file("")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputCannotBeWritten,
    ::testing::Values(WriteFailure{"FullDevice", "/dev/full", "No space left on device"},
                      WriteFailure{"MissingDirectory", "", "No such file or directory"},
                      WriteFailure{"Directory", "/tmp", "Is a directory"}),
    [](const ::testing::TestParamInfo<WriteFailure> &param) { return std::string(param.param.name); });

// A device is written in place, not replaced: /dev/null takes a whole decode.
TEST(DeviceOutput, IsWrittenInPlace) {
    const RunResult run = run_tool({"decode", "-s", sample_path("sample.oga"), "-o", "/dev/null"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// Standard output appended to (>>) cannot go back to its header, even when
// it is a regular file: the header goes first, with the announced length.
TEST(AppendedStdout, GetsTheHeaderFirst) {
    TempDir dir;
    const std::string path = dir.file("appended.wav");
    write_file(path, "");
    RunOptions options;
    options.stdout_path = path;
    options.stdout_append = true;
    const RunResult run = run_tool({"decode", "-s", sample_path("sample.flac"), "-o", "-"}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    WavFile wav;
    ASSERT_TRUE(read_wav(read_file(path), wav));
    EXPECT_TRUE(same_bytes(wav.data, flac_reference(sample_path("sample.flac"))));
}

// Ctrl-C in the middle of a decode: the output file is not made, no
// temporary file is left, and the status is 130. The input comes from a pipe
// that is held open, so that the tool is surely still decoding.
struct InterruptCase {
    const char *name;
    int signal;
    int status;
};
void PrintTo(const InterruptCase &c, std::ostream *os) { *os << c.name; }

class DecodeInterrupted : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(DecodeInterrupted, LeavesNoFile) {
    const InterruptCase &c = GetParam();
    TempDir dir;
    const std::string output = dir.file("out.wav");
    RunningTool tool({"decode", "-", "-o", output});
    const std::string input = read_file(sample_path("sample.flac"));
    ASSERT_TRUE(tool.feed(input.substr(0, input.size() / 2)));
    // Wait, boundedly, for the temporary file to show that decoding began.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::is_empty(dir.file("")) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(fs::is_empty(dir.file(""))) << "the decode did not start";
    tool.signal(c.signal);
    const RunResult run = tool.wait();
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, "-: interrupted; " + output + " not written\n");
    EXPECT_TRUE(fs::is_empty(dir.file(""))) << *fs::directory_iterator(dir.file(""));
}

// Ctrl-C while the tool waits to write into a pipe nobody reads: it stops at
// once instead of waiting on.
TEST(DecodeInterrupted, StopsAWriteThatWaits) {
    RunningTool tool({"decode", "-s", sample_path("sample.flac"), "-o", "-"});
    // 3.5 MB of output cannot pass a pipe of 64 KiB that is not read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tool.signal(SIGINT);
    const RunResult run = tool.wait();
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, sample_path("sample.flac") + ": interrupted\n");
    EXPECT_LT(run.out.size(), size_t{3528000});
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeInterrupted,
                         ::testing::Values(InterruptCase{"CtrlC", SIGINT, 130},
                                           InterruptCase{"Terminated", SIGTERM, 143}),
                         [](const ::testing::TestParamInfo<InterruptCase> &param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace zevoflac::test
