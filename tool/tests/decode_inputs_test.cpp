// What zevoflac decode reads: standard input, several inputs at once, and
// where each output goes when -o is not given.

#include "commands/decode_command.hpp"
#include "decode_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Standard input through the host's user callbacks: no moves, so a start is
// reached by reading up to it; the length is STREAMINFO's when it has one.
struct StdinCase {
    const char *name;
    const char *file;
    bool piped; // the bytes through a pipe, else a regular file as standard input
    std::vector<std::string> options;
    uint64_t first_frame;
    uint64_t frame_count;
    Target target;
};
void PrintTo(const StdinCase &c, std::ostream *os) { *os << c.name; }

class DecodeStdin : public ::testing::TestWithParam<StdinCase> {};

TEST_P(DecodeStdin, MatchesTheFlacTool) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const StdinCase &c = GetParam();
    TempDir dir;
    RunOptions options;
    const std::string input = sample_path(c.file);
    if (c.piped)
        options.stdin_data = read_file(input);
    else
        options.stdin_path = input;
    const Decoded decoded = decode("-", c.target, dir, c.options, options);
    ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
    EXPECT_EQ(decoded.run.err, "");
    std::string data;
    WavFile wav;
    // Ogg read front to back may hold links not met yet: a WAV on a pipe
    // cannot state its length.
    const bool unknown_sizes = c.target == Target::WavPipe && std::string(c.file).find(".oga") != std::string::npos;
    ASSERT_TRUE(samples_of(decoded, c.target, data, &wav, unknown_sizes));
    EXPECT_EQ(wav.unknown_sizes, unknown_sizes);
    EXPECT_TRUE(same_bytes(data, flac_reference(input).substr(c.first_frame * 4, c.frame_count * 4)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeStdin,
    ::testing::Values(StdinCase{"NativeToAFile", "sample.flac", true, {}, 0, 882000, Target::WavFile},
                      StdinCase{"OggToAPipe", "sample.oga", true, {}, 0, 882000, Target::WavPipe},
                      StdinCase{"NativeRaw", "sample.flac", true, {"--raw"}, 0, 882000, Target::RawPipe},
                      StdinCase{"RegularFileAsStdin", "sample.flac", false, {}, 0, 882000, Target::WavFile},
                      StdinCase{"StartReadUpTo", "sample.flac", true, {"--start", "5s", "--frames", "1000"}, 220500,
                                1000, Target::RawPipe},
                      StdinCase{"OggStartInsideAFrame", "sample.oga", true, {"--start", "12345"}, 12345,
                                882000 - 12345, Target::WavPipe}),
    [](const ::testing::TestParamInfo<StdinCase> &param) { return std::string(param.param.name); });

// A FIFO named as the input is read like standard input, as flac reads one:
// once, front to back, a start reached by reading up to it.
TEST(DecodeFifo, IsReadLikeStandardInput) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    const std::string fifo = dir.file("in.flac");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string bytes = read_file(sample_path("sample.flac"));
    for (const bool from_start : {true, false}) {
        SCOPED_TRACE(from_start ? "whole" : "from 5 s");
        // Writes once the tool has opened its end; gives up after 20 s.
        std::thread writer([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            int fd = -1;
            while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
                fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (fd < 0) return;
            ::fcntl(fd, F_SETFL, 0); // blocking writes from here
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        const std::string out = dir.file(from_start ? "whole.raw" : "later.raw");
        std::vector<std::string> args{"decode", "-s", fifo, "--raw", "-o", out};
        if (!from_start) args.insert(args.end(), {"--start", "5s"});
        const RunResult run = run_tool(args);
        writer.join();
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(same_bytes(read_file(out),
                               flac_reference(sample_path("sample.flac")).substr(from_start ? 0 : 220500 * 4)));
    }
}

// A decode of standard input checks the MD5 too, from the bytes it passed on.
TEST(DecodeStdin, ChecksTheMd5) {
    TempDir dir;
    RunOptions options;
    options.stdin_data = read_file(sample_path("sample.oga"));
    const RunResult run = run_tool({"decode", "-", "-o", dir.file("out.wav")}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "-: wrote 882000 frames (0:00:20.000) to " + dir.file("out.wav") + ", MD5 ok\n");
}

// An ID3v2 tag before "fLaC" (as some taggers write): STREAMINFO is found
// behind it, from a file and from standard input alike, so the MD5 is
// checked; behind a tag of more than 16 MiB the tool does without STREAMINFO
// on standard input and decodes all the same.
class DecodeBehindId3v2 : public ::testing::TestWithParam<uint32_t> {};

TEST_P(DecodeBehindId3v2, DecodesAndChecksTheMd5) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    // A 10-byte header (version 4, no flags, a syncsafe size), then the tag.
    const uint32_t tag_bytes = GetParam();
    std::string tag = "ID3\x04";
    tag += std::string("\0\0", 2);
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<char>((tag_bytes >> shift) & 0x7F));
    tag += std::string(tag_bytes, '\0');
    const std::string input = dir.file("tagged.flac");
    write_file(input, tag + read_file(sample_path("sample.flac")));
    const bool long_tag = tag_bytes > (16u << 20);
    for (const bool from_stdin : {false, true}) {
        SCOPED_TRACE(from_stdin ? "standard input" : "file");
        RunOptions options;
        if (from_stdin) options.stdin_data = read_file(input);
        const std::string output = dir.file(from_stdin ? "stdin.wav" : "file.wav");
        const RunResult run = run_tool({"decode", from_stdin ? "-" : input, "-o", output}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        if (from_stdin && long_tag) {
            EXPECT_THAT(run.err, ::testing::EndsWith("882000 frames (0:00:20.000) to " + output + "\n"));
        } else {
            EXPECT_THAT(run.err, HasSubstr(", MD5 ok\n"));
        }
        WavFile wav;
        ASSERT_TRUE(read_wav(read_file(output), wav));
        EXPECT_TRUE(same_bytes(wav.data, flac_reference(sample_path("sample.flac"))));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, DecodeBehindId3v2, ::testing::Values(200000u, (17u << 20)),
                         [](const ::testing::TestParamInfo<uint32_t> &param) {
                             return param.param > (16u << 20) ? std::string("Over16MiB") : std::string("Short");
                         });

// Several inputs: each output beside its input, named with .wav; one that
// fails is reported, and the others are still decoded.
TEST(DecodeSeveral, WritesEachBesideItsInput) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    fs::copy_file(sample_path("sample.flac"), dir.file("one.flac"));
    fs::copy_file(sample_path("sample.oga"), dir.file("two.oga"));
    const RunResult run =
        run_tool({"decode", dir.file("one.flac"), dir.file("missing.flac"), "file://" + dir.file("two.oga")});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(dir.file("missing.flac") + ": No such file or directory\n"));
    EXPECT_THAT(run.err, HasSubstr(dir.file("one.flac") + ": wrote 882000 frames (0:00:20.000) to " +
                                   dir.file("one.wav") + ", MD5 ok\n"));
    for (const char *name : {"one.wav", "two.wav"}) {
        SCOPED_TRACE(name);
        WavFile wav;
        ASSERT_TRUE(read_wav(read_file(dir.file(name)), wav));
        EXPECT_TRUE(same_bytes(wav.data, flac_reference(sample_path("sample.flac"))));
    }
}

// Where an output goes without -o.
TEST(DefaultOutput, ReplacesTheExtension) {
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"song.flac", false, "song.wav"},
        {"dir/song.oga", false, "dir/song.wav"},
        {"dir/song.oga", true, "dir/song.raw"},
        {"no-extension", false, "no-extension.wav"},
        {"a.b/song", false, "a.b/song.wav"},
        {"file:///music/song.flac", false, "/music/song.wav"},
        {"http://example.test/radio/live.flac?session=3#x", false, "live.wav"},
        {"https://example.test/", false, "stream.wav"},
        {"-", false, "-"},
    };
    for (const auto &[input, raw, expected] : cases) EXPECT_EQ(default_output(input, raw), expected) << input;
}

}  // namespace
}  // namespace zevoflac::test
