// zevoflac decode: its output, raw and WAV, on files and on standard output,
// against the flac tool's own decode, byte for byte.

#include "reference_tools.hpp"
#include "subprocess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;

// Where the decode goes.
enum class Target {
    RawFile,           // --raw -o FILE
    RawStdout,         // --raw -o - onto a pipe
    WavFile,           // -o FILE, written by libsndfile
    WavPipe,           // -o - onto a pipe: a header of the tool's own, or a spooled file
    WavSeekableStdout, // -o - onto a regular file, written by libsndfile
};

bool is_wav(Target target) { return target != Target::RawFile && target != Target::RawStdout; }

const char *target_name(Target target);
void PrintTo(Target target, std::ostream *os) { *os << target_name(target); }

const char *target_name(Target target) {
    switch (target) {
    case Target::RawFile: return "RawFile";
    case Target::RawStdout: return "RawStdout";
    case Target::WavFile: return "WavFile";
    case Target::WavPipe: return "WavPipe";
    case Target::WavSeekableStdout: return "WavSeekableStdout";
    }
    return "";
}

struct Decoded {
    RunResult run;
    std::string bytes; // raw output, or the WAV file's bytes
    std::string output_name;
};

Decoded decode(const std::string &input, Target target, const std::vector<std::string> &extra, const TempDir &dir) {
    Decoded result;
    std::vector<std::string> args{"decode", input};
    if (!is_wav(target)) args.push_back("--raw");
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    const bool to_file = target == Target::RawFile || target == Target::WavFile;
    const std::string path = dir.file(to_file ? "decoded" : "stdout");
    result.output_name = to_file ? path : "-";
    args.insert(args.end(), {"-o", result.output_name});
    if (target == Target::WavSeekableStdout) options.stdout_path = path;
    result.run = run_tool(args, options);
    if (target == Target::RawStdout || target == Target::WavPipe) {
        result.bytes = result.run.out;
    } else if (std::filesystem::exists(path)) {
        result.bytes = read_file(path);
    }
    return result;
}

// A WAV file read back through libsndfile: its header, and its samples as
// libsndfile decodes them (16-bit and float) or as stored (8-bit).
struct Wav {
    SF_INFO info{};
    std::vector<int16_t> s16;
    std::vector<float> f32;
    std::string u8;
};

uint32_t le32(const std::string &bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

// The RIFF structure, strictly: the RIFF size covers the file exactly, the
// chunks follow one another to its end (each padded to an even size), and the
// data chunk's size is that of the samples. libsndfile reads files that break
// these rules, so it cannot be the judge of them.
::testing::AssertionResult exact_riff(const std::string &bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return ::testing::AssertionFailure() << "no RIFF/WAVE header";
    if (le32(bytes, 4) != bytes.size() - 8)
        return ::testing::AssertionFailure() << "RIFF size " << le32(bytes, 4) << " in a file of " << bytes.size()
                                             << " bytes";
    bool have_data = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint64_t size = le32(bytes, at + 4);
        have_data = have_data || bytes.compare(at, 4, "data") == 0;
        at += 8 + size + (size & 1);
    }
    if (at != bytes.size())
        return ::testing::AssertionFailure() << "the chunks end at " << at << " in a file of " << bytes.size()
                                             << " bytes";
    if (!have_data) return ::testing::AssertionFailure() << "no data chunk";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult read_wav(const std::string &bytes, const TempDir &dir, Wav &wav) {
    if (auto riff = exact_riff(bytes); !riff) return riff;
    const std::string path = dir.file("readback.wav");
    write_file(path, bytes);
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &wav.info);
    if (file == nullptr) return ::testing::AssertionFailure() << "libsndfile: " << sf_strerror(nullptr);
    const auto samples = static_cast<size_t>(wav.info.frames * wav.info.channels);
    sf_count_t got = 0;
    switch (wav.info.format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        wav.s16.resize(samples);
        got = sf_readf_short(file, wav.s16.data(), wav.info.frames);
        break;
    case SF_FORMAT_FLOAT:
        wav.f32.resize(samples);
        got = sf_readf_float(file, wav.f32.data(), wav.info.frames);
        break;
    case SF_FORMAT_PCM_U8:
        wav.u8.resize(samples);
        got = sf_read_raw(file, wav.u8.data(), static_cast<sf_count_t>(samples)) / wav.info.channels;
        break;
    default: break;
    }
    sf_close(file);
    if (got != wav.info.frames)
        return ::testing::AssertionFailure() << "read " << got << " of " << wav.info.frames << " frames";
    return ::testing::AssertionSuccess();
}

// What a decode of a 16-bit or 8-bit file should hold: the reference's raw
// bytes for --raw, their values in a WAV, scaled by 2^-15 with --float.
void expect_output(const Decoded &decoded, Target target, bool float_samples, const std::string &reference,
                   uint32_t channels, uint32_t rate, bool eight_bit, const TempDir &dir) {
    if (!is_wav(target)) {
        if (float_samples) {
            EXPECT_TRUE(same_samples(native_floats(decoded.bytes), scaled_floats(reference)));
        } else {
            EXPECT_TRUE(same_bytes(decoded.bytes, reference));
        }
        return;
    }
    Wav wav;
    ASSERT_TRUE(read_wav(decoded.bytes, dir, wav));
    EXPECT_EQ(wav.info.channels, static_cast<int>(channels));
    EXPECT_EQ(wav.info.samplerate, static_cast<int>(rate));
    const int subtype = float_samples ? SF_FORMAT_FLOAT : eight_bit ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16;
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | subtype);
    if (float_samples) {
        EXPECT_TRUE(same_samples(wav.f32, scaled_floats(reference)));
    } else if (eight_bit) {
        EXPECT_TRUE(same_bytes(wav.u8, reference));
    } else {
        EXPECT_TRUE(same_samples(wav.s16, le16_samples(reference)));
    }
}

// The summary goes to standard output when the data does not, and nothing
// else is said: no progress bar, since standard error is no terminal here.
void expect_quiet_success(const Decoded &decoded, uint64_t frames) {
    EXPECT_EQ(decoded.run.status, 0) << decoded.run.err;
    EXPECT_EQ(decoded.run.err, "");
    if (decoded.output_name != "-") {
        EXPECT_EQ(decoded.run.out, "wrote " + std::to_string(frames) + " frames to " + decoded.output_name + "\n");
    }
}

bool have_flac() { return find_program("flac").has_value(); }

constexpr uint64_t kSampleFrames = 882000;

// ---- The bundled samples, whole ---------------------------------------------

using SampleCase = std::tuple<const char *, Target, bool>; // file, target, --float

class DecodeSample : public ::testing::TestWithParam<SampleCase> {};

TEST_P(DecodeSample, MatchesTheFlacTool) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const auto [name, target, float_samples] = GetParam();
    const std::string input = sample_path(name);
    TempDir dir;
    const Decoded decoded = decode(input, target, float_samples ? std::vector<std::string>{"--float"}
                                                                : std::vector<std::string>{}, dir);
    expect_quiet_success(decoded, kSampleFrames);
    expect_output(decoded, target, float_samples, flac_reference(input), 2, 44100, false, dir);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, DecodeSample,
    ::testing::Combine(::testing::Values("sample.flac", "sample.oga"),
                       ::testing::Values(Target::RawFile, Target::RawStdout, Target::WavFile, Target::WavPipe,
                                         Target::WavSeekableStdout),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<SampleCase> &param) {
        const std::string file = std::get<0>(param.param);
        return (file == "sample.flac" ? std::string("Native") : std::string("Ogg")) + target_name(std::get<1>(param.param)) +
               (std::get<2>(param.param) ? "Float" : "");
    });

// ---- Testbench files that exercise the output forms ---------------------------

struct TestbenchCase {
    const char *name;
    const char *file_prefix;
    Target target;
};
void PrintTo(const TestbenchCase &c, std::ostream *os) { *os << c.name; }

class DecodeTestbench : public ::testing::TestWithParam<TestbenchCase> {};

TEST_P(DecodeTestbench, MatchesTheFlacTool) {
    const TestbenchCase &c = GetParam();
    const std::string input = testbench_file(c.file_prefix);
    if (input.empty()) GTEST_SKIP() << "\"" << c.file_prefix << "...\" is not in " ZEVOFLAC_TESTBENCH_DIR;
    if (!have_flac() || !find_program("metaflac")) GTEST_SKIP() << "flac or metaflac is not installed";
    const MetaflacFacts facts = metaflac_facts(input);
    const bool eight_bit = facts.bits == 8;
    // 8-bit files play as unsigned samples, as flac writes them with --sign=unsigned.
    const std::string &reference = flac_reference(input, eight_bit);
    TempDir dir;
    const Decoded decoded = decode(input, c.target, {}, dir);
    expect_quiet_success(decoded, reference.size() / (facts.channels * (eight_bit ? 1 : 2)));
    expect_output(decoded, c.target, false, reference, facts.channels, facts.rate, eight_bit, dir);
}

// 8-bit output; frames of 6 and 2 bytes, which 64 KiB reads do not divide
// evenly; and a stream whose length is unknown until its end, which a WAV on
// a pipe can only get by spooling.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTestbench,
    ::testing::Values(TestbenchCase{"EightBitWavFile", "23 - ", Target::WavFile},
                      TestbenchCase{"EightBitWavPipe", "23 - ", Target::WavPipe},
                      TestbenchCase{"EightBitRaw", "23 - ", Target::RawFile},
                      TestbenchCase{"ThreeChannelsWavFile", "38 - ", Target::WavFile},
                      TestbenchCase{"ThreeChannelsWavPipe", "38 - ", Target::WavPipe},
                      TestbenchCase{"ThreeChannelsRaw", "38 - ", Target::RawStdout},
                      TestbenchCase{"MonoWavFile", "60 - ", Target::WavFile},
                      TestbenchCase{"UnknownLengthWavPipe", "45 - ", Target::WavPipe},
                      TestbenchCase{"UnknownLengthWavFile", "45 - ", Target::WavFile},
                      TestbenchCase{"UnknownLengthRaw", "45 - ", Target::RawStdout}),
    [](const ::testing::TestParamInfo<TestbenchCase> &param) { return std::string(param.param.name); });

// ---- Ranges: --start and --frames ----------------------------------------------

struct RangeCase {
    const char *name;
    std::optional<std::string> start;
    std::optional<uint64_t> frames;
    uint64_t first_frame; // what the range selects of the reference
    uint64_t frame_count;
    Target target;
};
void PrintTo(const RangeCase &c, std::ostream *os) { *os << c.name; }

using RangeParam = std::tuple<const char *, RangeCase>;

class DecodeRange : public ::testing::TestWithParam<RangeParam> {};

TEST_P(DecodeRange, IsSampleExact) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const auto &[name, c] = GetParam();
    const std::string input = sample_path(name);
    std::vector<std::string> extra;
    if (c.start) extra.insert(extra.end(), {"--start", *c.start});
    if (c.frames) extra.insert(extra.end(), {"--frames", std::to_string(*c.frames)});
    TempDir dir;
    const Decoded decoded = decode(input, c.target, extra, dir);
    expect_quiet_success(decoded, c.frame_count);
    const std::string reference = flac_reference(input).substr(c.first_frame * 4, c.frame_count * 4);
    expect_output(decoded, c.target, false, reference, 2, 44100, false, dir);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, DecodeRange,
    ::testing::Combine(
        ::testing::Values("sample.flac", "sample.oga"),
        ::testing::Values(
            RangeCase{"FirstFrames", std::nullopt, 1000, 0, 1000, Target::RawStdout},
            RangeCase{"FramesAcrossChunks", std::nullopt, 16385, 0, 16385, Target::RawFile},
            RangeCase{"NoFrames", std::nullopt, 0, 0, 0, Target::RawStdout},
            RangeCase{"FramesPastTheEnd", std::nullopt, 10'000'000, 0, kSampleFrames, Target::RawStdout},
            RangeCase{"FramesAsWavOnAPipe", std::nullopt, 4097, 0, 4097, Target::WavPipe},
            RangeCase{"StartAtZero", "0", std::nullopt, 0, kSampleFrames, Target::RawStdout},
            RangeCase{"StartInsideAFrame", "12345", 777, 12345, 777, Target::RawStdout},
            RangeCase{"StartAtSeconds", "0.5s", std::nullopt, 22050, kSampleFrames - 22050, Target::RawStdout},
            RangeCase{"StartRoundsDown", "19.99999s", std::nullopt, 881999, 1, Target::RawStdout},
            RangeCase{"StartAtTheLastFrame", "881999", std::nullopt, 881999, 1, Target::RawFile},
            RangeCase{"StartAndFramesAsWavOnAPipe", "300000", 50000, 300000, 50000, Target::WavPipe},
            RangeCase{"StartAndFramesAsWavFile", "10s", 44100, 441000, 44100, Target::WavFile})),
    [](const ::testing::TestParamInfo<RangeParam> &param) {
        return std::string(std::string(std::get<0>(param.param)) == "sample.flac" ? "Native" : "Ogg") +
               std::get<1>(param.param).name;
    });

// A start at or past the end cannot be reached; nothing is written.
TEST(DecodeRange, StartPastTheEndFails) {
    for (const char *start : {"882000", "20s", "1000000"}) {
        SCOPED_TRACE(start);
        TempDir dir;
        const Decoded decoded = decode(sample_path("sample.flac"), Target::WavFile, {"--start", start}, dir);
        EXPECT_NE(decoded.run.status, 0);
        EXPECT_THAT(decoded.run.err, HasSubstr(": cannot move to frame "));
        EXPECT_THAT(decoded.run.err, HasSubstr(" (error "));
        EXPECT_EQ(decoded.run.out, "");
        EXPECT_FALSE(std::filesystem::exists(decoded.output_name));
    }
}

// ---- Files made here with the flac tool ------------------------------------------

// Encodes raw little-endian samples with the flac tool.
std::string encode_with_flac(const TempDir &dir, const std::string &name, const std::string &raw,
                             const std::vector<std::string> &format) {
    const std::string raw_path = dir.file(name + ".raw");
    const std::string flac_path = dir.file(name + ".flac");
    write_file(raw_path, raw);
    std::vector<std::string> argv{"flac", "-s", "--force-raw-format", "--endian=little"};
    argv.insert(argv.end(), format.begin(), format.end());
    argv.insert(argv.end(), {"-o", flac_path, raw_path});
    const RunResult run = run_process(argv);
    if (run.status != 0) throw std::runtime_error("flac could not encode " + raw_path + ": " + run.err);
    return flac_path;
}

// 8-bit mono of an odd number of frames: the WAV's data chunk has an odd
// size and needs its pad byte, on a pipe as much as in a file.
TEST(DecodeOddLength, WavDataIsPaddedToAnEvenSize) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    std::string raw;
    for (unsigned i = 0; i < 1001; ++i) raw.push_back(static_cast<char>((i * 37) & 0xFF));
    const std::string input = encode_with_flac(
        dir, "odd", raw, {"--sign=unsigned", "--channels=1", "--bps=8", "--sample-rate=8000"});
    for (const Target target : {Target::WavFile, Target::WavPipe, Target::WavSeekableStdout, Target::RawStdout}) {
        SCOPED_TRACE(target_name(target));
        const Decoded decoded = decode(input, target, {}, dir);
        expect_quiet_success(decoded, raw.size());
        expect_output(decoded, target, false, raw, 1, 8000, true, dir);
    }
}

// The progress bar: on a terminal, for output of more than 10 MB, drawn on
// standard error and wiped at the end; never for short work.
TEST(DecodeProgress, ShowsOnATerminalOnlyForLongWork) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    // 70 s of quiet stereo noise from a fixed linear congruential sequence:
    // 12.3 MB of 16-bit output.
    std::string raw(70u * 44100u * 4u, '\0');
    uint32_t state = 1;
    for (char &byte : raw) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 30);
    }
    const std::string long_input = encode_with_flac(
        dir, "long", raw, {"--sign=signed", "--channels=2", "--bps=16", "--sample-rate=44100"});

    RunOptions terminal;
    terminal.stderr_terminal = true;
    const RunResult long_run = run_tool({"decode", long_input, "-o", dir.file("long.wav")}, terminal);
    EXPECT_EQ(long_run.status, 0);
    EXPECT_THAT(long_run.err, HasSubstr("\r["));
    EXPECT_THAT(long_run.err, HasSubstr(" MB"));
    EXPECT_THAT(long_run.err, ::testing::EndsWith("\r\033[K"));

    const RunResult short_run = run_tool({"decode", sample_path("sample.flac"), "-o", dir.file("short.wav")}, terminal);
    EXPECT_EQ(short_run.status, 0);
    EXPECT_EQ(short_run.err, "");

    const RunResult piped_run = run_tool({"decode", long_input, "-o", dir.file("piped.wav")});
    EXPECT_EQ(piped_run.status, 0);
    EXPECT_EQ(piped_run.err, "");
}

// ---- Damaged inputs ------------------------------------------------------------------

using TruncatedCase = std::tuple<const char *, Target>;

class DecodeTruncated : public ::testing::TestWithParam<TruncatedCase> {};

// A file cut short ends its stream before the length STREAMINFO announced:
// the output holds every frame the stream delivered, which are the
// reference's first frames; a WAV on a pipe, whose header already promised
// the full length, is filled up with silence; and the run fails, saying so.
TEST_P(DecodeTruncated, KeepsWhatWasDecodedAndFails) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const auto [name, target] = GetParam();
    TempDir dir;
    const std::string input = dir.file(std::string("cut-") + name);
    write_file(input, read_file(sample_path(name)).substr(0, 300000));
    const Decoded decoded = decode(input, target, {}, dir);
    EXPECT_EQ(decoded.run.status, 1);
    EXPECT_THAT(decoded.run.err, ::testing::StartsWith(input + ": the stream ended at frame "));
    EXPECT_THAT(decoded.run.err, HasSubstr(", before its announced length of 882000 frames\n"));

    const std::string &whole = flac_reference(sample_path(name));
    std::string data = decoded.bytes;
    if (is_wav(target)) {
        Wav wav;
        ASSERT_TRUE(read_wav(decoded.bytes, dir, wav));
        data.assign(reinterpret_cast<const char *>(wav.s16.data()), wav.s16.size() * 2);
    }
    const size_t silent_from = target == Target::WavPipe ? data.find_last_not_of('\0') + 1 : data.size();
    const size_t delivered_bytes = silent_from - silent_from % 4;
    EXPECT_GT(delivered_bytes, 0u);
    EXPECT_LT(delivered_bytes, whole.size());
    EXPECT_TRUE(same_bytes(data.substr(0, delivered_bytes), whole.substr(0, delivered_bytes)));
    if (target == Target::WavPipe) {
        EXPECT_EQ(data.size(), whole.size());
        EXPECT_THAT(decoded.run.err, HasSubstr("filled up with silence to 882000 frames"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, DecodeTruncated,
    ::testing::Combine(::testing::Values("sample.flac", "sample.oga"),
                       ::testing::Values(Target::RawStdout, Target::WavFile, Target::WavPipe)),
    [](const ::testing::TestParamInfo<TruncatedCase> &param) {
        return std::string(std::string(std::get<0>(param.param)) == "sample.flac" ? "Native" : "Ogg") +
               target_name(std::get<1>(param.param));
    });

// ---- Inputs it cannot decode -----------------------------------------------------

TEST(DecodeRefused, ReportsTheInputAndWritesNothing) {
    TempDir dir;
    const std::string text = dir.file("notes.flac");
    write_file(text, "These are notes, not audio.\n");
    const std::string missing = dir.file("missing.flac");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {text, text + ": not a FLAC or Ogg FLAC stream (error 41)\n"},
        {missing, missing + ": cannot open the file (error 2)\n"},
    };
    for (const auto &[input, message] : cases) {
        for (const Target target : {Target::WavFile, Target::RawStdout}) {
            SCOPED_TRACE(input + " " + target_name(target));
            const Decoded decoded = decode(input, target, {}, dir);
            EXPECT_NE(decoded.run.status, 0);
            EXPECT_EQ(decoded.run.err, message);
            EXPECT_EQ(decoded.run.out, "");
            EXPECT_FALSE(std::filesystem::exists(dir.file("decoded")));
        }
    }
}

}  // namespace
}  // namespace zevoflac::test
