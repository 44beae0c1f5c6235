// zevoflac decode: its output against the flac tool's own decode, sample for
// sample and header field for header field, on files, pipes and standard
// output; its forms and RF64.

#include "decode_support.hpp"

#include <FLAC/stream_encoder.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// ---- Every depth and channel count, native and Ogg ------------------------------

struct DepthCase {
    unsigned bits;
    unsigned channels;
    bool ogg;
};

class DecodeDepth : public ::testing::TestWithParam<DepthCase> {};

// Up to 24 bits the WAV holds the source's own depth exactly: the same
// samples and the same container, valid bits, format and speaker mask as
// flac -d writes. 32 bits cannot come through
// exactly and become float, each value the nearest to s x 2^-31.
TEST_P(DecodeDepth, MatchesTheFlacTool) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const DepthCase &c = GetParam();
    TempDir dir;
    Source source{c.bits, c.channels};
    const std::string native = encode(dir, "native", source);
    source.ogg = c.ogg;
    const std::string input = c.ogg ? encode(dir, "ogg", source) : native;
    const WavFile reference = flac_wav(native);

    const Decoded decoded = decode(input, Target::WavFile, dir);
    ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
    WavFile wav;
    ASSERT_TRUE(read_wav(decoded.bytes, wav));
    EXPECT_EQ(wav.channels, c.channels);
    EXPECT_EQ(wav.rate, 44100u);
    EXPECT_EQ(wav.sndfile.channels, static_cast<int>(c.channels));
    EXPECT_EQ(wav.sndfile.frames, source.frames);
    const bool extensible = c.channels > 2 || (c.bits != 8 && c.bits != 16);
    if (c.bits <= 24) {
        EXPECT_EQ(decoded.run.err, "");
        EXPECT_EQ(wav.format_tag, reference.format_tag);
        EXPECT_EQ(wav.format_tag, extensible ? 0xFFFE : 1);
        EXPECT_EQ(wav.container_bits, reference.container_bits);
        EXPECT_EQ(wav.valid_bits, c.bits);
        EXPECT_EQ(wav.valid_bits, reference.valid_bits);
        EXPECT_EQ(wav.channel_mask, reference.channel_mask);
        EXPECT_FALSE(wav.has_fact);
        EXPECT_TRUE(same_bytes(wav.data, reference.data));
    } else {
        EXPECT_THAT(decoded.run.err, HasSubstr("32-bit samples do not come through the plugin exactly"));
        EXPECT_EQ(wav.format_tag, c.channels > 2 ? 0xFFFE : 3);
        if (c.channels > 2) {
            EXPECT_EQ(wav.sub_format, 3);
        }
        EXPECT_EQ(wav.container_bits, 32);
        EXPECT_TRUE(wav.has_fact);
        EXPECT_EQ(wav.fact_frames, source.frames);
        EXPECT_EQ((wav.sndfile.format & SF_FORMAT_SUBMASK), SF_FORMAT_FLOAT);
        std::vector<float> expected;
        for (int32_t s : le_samples(reference.data, 4)) expected.push_back(std::ldexp(static_cast<float>(s), -31));
        EXPECT_TRUE(same_samples(native_floats(wav.data), expected));
    }
    // libsndfile reads the speaker positions the mask gives.
    if (c.channels == 6) {
        EXPECT_EQ(wav.sndfile_map, (std::vector<int>{SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                                     SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT,
                                                     SF_CHANNEL_MAP_SIDE_RIGHT}));
    }
}

std::vector<DepthCase> depth_cases() {
    std::vector<DepthCase> cases;
    for (bool ogg : {false, true})
        for (unsigned bits : {8u, 12u, 16u, 20u, 24u, 32u})
            for (unsigned channels : {1u, 2u, 6u, 8u}) cases.push_back({bits, channels, ogg});
    // Every channel count, for its speaker mask: 16 bits take the plain
    // format chunk for mono and stereo, 24 the extensible one with its mask.
    for (unsigned channels = 1; channels <= 8; ++channels)
        for (unsigned bits : {16u, 24u})
            if (channels != 1 && channels != 2 && channels != 6 && channels != 8) cases.push_back({bits, channels, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeDepth, ::testing::ValuesIn(depth_cases()),
                         [](const ::testing::TestParamInfo<DepthCase> &param) {
                             return std::string(param.param.ogg ? "Ogg" : "Native") + std::to_string(param.param.bits) +
                                    "Bits" + std::to_string(param.param.channels) + "Channels";
                         });

// ---- Every target -------------------------------------------------------------------

struct TargetCase {
    const char *name;
    Source source;
    Target target;
};
void PrintTo(const TargetCase &c, std::ostream *os) { *os << c.name; }

class DecodeTarget : public ::testing::TestWithParam<TargetCase> {};

// Files, pipes and a seekable standard output all hold flac's samples; a
// header written before the data (a pipe) states the exact length when
// STREAMINFO gives it, and "unknown" sizes otherwise, which readers take as
// "to the end".
TEST_P(DecodeTarget, HoldsTheFlacToolsSamples) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const TargetCase &c = GetParam();
    TempDir dir;
    Source native = c.source;
    native.ogg = false;
    native.total = true;
    const std::string reference_bytes = flac_wav_bytes(encode(dir, "reference", native));
    WavFile reference;
    ASSERT_TRUE(read_wav(reference_bytes, reference));
    const std::string input = encode(dir, "input", c.source);
    const Decoded decoded = decode(input, c.target, dir);
    ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
    EXPECT_EQ(decoded.run.err, "");
    SCOPED_TRACE(target_name(c.target));
    const bool unknown = c.target == Target::WavPipe && !c.source.total;
    std::string data;
    WavFile wav;
    ASSERT_TRUE(samples_of(decoded, c.target, data, &wav, unknown));
    EXPECT_TRUE(same_bytes(data, reference.data));
    if (is_wav(c.target)) {
        EXPECT_EQ(wav.unknown_sizes, unknown);
        EXPECT_EQ(wav.valid_bits, reference.valid_bits);
        EXPECT_EQ(wav.sndfile.channels, static_cast<int>(c.source.channels));
        // What a reader gets: the same values as from flac's own WAV.
        EXPECT_TRUE(same_samples(sndfile_ints(decoded.bytes), sndfile_ints(reference_bytes)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTarget,
    ::testing::Values(TargetCase{"Stereo16WavFile", {16, 2}, Target::WavFile},
                      TargetCase{"Stereo16WavPipe", {16, 2}, Target::WavPipe},
                      TargetCase{"Stereo16SeekableStdout", {16, 2}, Target::WavSeekableStdout},
                      TargetCase{"Stereo16RawFile", {16, 2}, Target::RawFile},
                      TargetCase{"Stereo16RawPipe", {16, 2}, Target::RawPipe},
                      TargetCase{"Ogg24Bits6ChannelsWavPipe", {24, 6, 48000, 5000, true}, Target::WavPipe},
                      TargetCase{"Ogg24Bits6ChannelsRawPipe", {24, 6, 48000, 5000, true}, Target::RawPipe},
                      TargetCase{"Mono20BitsSeekableStdout", {20, 1}, Target::WavSeekableStdout},
                      TargetCase{"EightBitOddLengthWavPipe", {8, 1, 8000, 1001}, Target::WavPipe},
                      TargetCase{"EightBitOddLengthWavFile", {8, 1, 8000, 1001}, Target::WavFile},
                      TargetCase{"UnknownLengthWavPipe", {16, 2, 44100, 3000, false, false}, Target::WavPipe},
                      TargetCase{"UnknownLengthWavFile", {16, 2, 44100, 3000, false, false}, Target::WavFile},
                      TargetCase{"UnknownLength24BitsOggWavPipe", {24, 2, 44100, 3000, true, false}, Target::WavPipe}),
    [](const ::testing::TestParamInfo<TargetCase> &param) { return std::string(param.param.name); });

// ---- The bundled samples and the testbench, whole ---------------------------------

using SampleCase = std::tuple<const char *, Target, bool>; // file, target, --float

class DecodeSample : public ::testing::TestWithParam<SampleCase> {};

// The bundled 16-bit samples, native and Ogg, onto every target: flac's
// samples, or with --float each s x 2^-15; one summary line on standard
// error, with the MD5 checked, and nothing on standard output but data.
TEST_P(DecodeSample, MatchesTheFlacTool) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const auto [name, target, as_float] = GetParam();
    const std::string input = sample_path(name);
    TempDir dir;
    const std::vector<std::string> extra = as_float ? std::vector<std::string>{"--float"} : std::vector<std::string>{};
    const Decoded decoded = decode(input, target, dir, extra, {}, /*silent=*/false);
    ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
    EXPECT_EQ(decoded.run.err, input + ": wrote 882000 frames (0:00:20.000) to " + decoded.output_name + ", MD5 ok\n");
    if (target != Target::WavPipe && target != Target::RawPipe) {
        EXPECT_EQ(decoded.run.out, "");
    }
    std::string data;
    ASSERT_TRUE(samples_of(decoded, target, data));
    const std::string &reference = flac_reference(input);
    if (as_float) {
        EXPECT_TRUE(same_samples(native_floats(data), scaled_floats(reference)));
    } else {
        EXPECT_TRUE(same_bytes(data, reference));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, DecodeSample,
    ::testing::Combine(::testing::Values("sample.flac", "sample.oga"),
                       ::testing::Values(Target::RawFile, Target::RawPipe, Target::WavFile, Target::WavPipe,
                                         Target::WavSeekableStdout),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<SampleCase> &param) {
        const std::string file = std::get<0>(param.param);
        return (file == "sample.flac" ? std::string("Native") : std::string("Ogg")) +
               target_name(std::get<1>(param.param)) + (std::get<2>(param.param) ? "Float" : "");
    });

struct TestbenchCase {
    const char *name;
    const char *file_prefix;
    Target target;
};
void PrintTo(const TestbenchCase &c, std::ostream *os) { *os << c.name; }

class DecodeTestbench : public ::testing::TestWithParam<TestbenchCase> {};

// Real files from others: the same samples, valid bits and format as flac -d
// writes for them.
TEST_P(DecodeTestbench, MatchesTheFlacTool) {
    const TestbenchCase &c = GetParam();
    const std::string input = testbench_file(c.file_prefix);
    if (input.empty()) GTEST_SKIP() << "\"" << c.file_prefix << "...\" is not in " ZEVOFLAC_TESTBENCH_DIR;
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    TempDir dir;
    const WavFile reference = flac_wav(input);
    const Decoded decoded = decode(input, c.target, dir);
    ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
    EXPECT_EQ(decoded.run.err, "");
    std::string data;
    WavFile wav;
    ASSERT_TRUE(samples_of(decoded, c.target, data, &wav, true));
    EXPECT_TRUE(same_bytes(data, reference.data));
    if (is_wav(c.target)) {
        EXPECT_EQ(wav.format_tag, reference.format_tag);
        EXPECT_EQ(wav.valid_bits, reference.valid_bits);
        EXPECT_EQ(wav.channels, reference.channels);
        EXPECT_EQ(wav.channel_mask, reference.channel_mask);
    }
}

// 8-bit output; frames of 6 and 2 bytes, which 64 KiB reads do not divide
// evenly; 24 bits; and a stream whose length is unknown until its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTestbench,
    ::testing::Values(TestbenchCase{"EightBitWavFile", "23 - ", Target::WavFile},
                      TestbenchCase{"EightBitWavPipe", "23 - ", Target::WavPipe},
                      TestbenchCase{"EightBitRaw", "23 - ", Target::RawFile},
                      TestbenchCase{"ThreeChannelsWavFile", "38 - ", Target::WavFile},
                      TestbenchCase{"ThreeChannelsWavPipe", "38 - ", Target::WavPipe},
                      TestbenchCase{"ThreeChannelsRaw", "38 - ", Target::RawPipe},
                      TestbenchCase{"FourChannelsWavFile", "39 - ", Target::WavFile},
                      TestbenchCase{"FiveChannelsWavFile", "40 - ", Target::WavFile},
                      TestbenchCase{"SixChannelsWavFile", "41 - ", Target::WavFile},
                      TestbenchCase{"SixChannelsWavPipe", "41 - ", Target::WavPipe},
                      TestbenchCase{"SevenChannelsWavFile", "42 - ", Target::WavFile},
                      TestbenchCase{"EightChannelsWavFile", "43 - ", Target::WavFile},
                      TestbenchCase{"MonoWavFile", "60 - ", Target::WavFile},
                      TestbenchCase{"UnknownLengthWavPipe", "45 - ", Target::WavPipe},
                      TestbenchCase{"UnknownLengthWavFile", "45 - ", Target::WavFile},
                      TestbenchCase{"UnknownLengthRaw", "45 - ", Target::RawPipe}),
    [](const ::testing::TestParamInfo<TestbenchCase> &param) { return std::string(param.param.name); });

// The progress bar: on a terminal, for output of more than 10 MB, drawn on
// standard error within the terminal's width after the file's name, and
// wiped at the end; never for short work, with -s, or off a terminal.
TEST(DecodeProgress, ShowsOnATerminalOnlyForLongWork) {
    TempDir dir;
    // 70 s of stereo 16-bit: 12.3 MB of output.
    const std::string long_input = encode(dir, "long", Source{16, 2, 44100, 70 * 44100});
    for (const unsigned short columns : {uint16_t{0}, uint16_t{30}, uint16_t{120}}) {
        SCOPED_TRACE(columns);
        RunOptions terminal;
        terminal.stderr_terminal = true;
        terminal.terminal_columns = columns;
        const std::string out = dir.file("long" + std::to_string(columns) + ".wav");
        const RunResult long_run = run_tool({"decode", long_input, "-o", out}, terminal);
        EXPECT_EQ(long_run.status, 0);
        // The file's name first (its end, where it is long for the width).
        EXPECT_THAT(long_run.err, HasSubstr("long.flac: "));
        if (columns == 120) {
            EXPECT_THAT(long_run.err, HasSubstr("\r" + long_input + ": ["));
        }
        EXPECT_THAT(long_run.err, HasSubstr(" MB"));
        EXPECT_THAT(long_run.err, HasSubstr("\r\033[K"));
        // Each drawing, from one carriage return to the next, fits the width
        // (80 columns when the terminal does not say).
        const size_t width = columns == 0 ? 80 : columns;
        const std::string bar = long_run.err.substr(0, long_run.err.find("\r\033[K"));
        for (size_t at = bar.find('\r'); at != std::string::npos;) {
            const size_t next = bar.find('\r', at + 1);
            EXPECT_LT((next == std::string::npos ? bar.size() : next) - at - 1, width);
            at = next;
        }
    }
    RunOptions terminal;
    terminal.stderr_terminal = true;
    const RunResult short_run = run_tool({"decode", "-s", sample_path("sample.flac"), "-o", dir.file("short.wav")}, terminal);
    EXPECT_EQ(short_run.status, 0);
    EXPECT_EQ(short_run.err, "");
    const RunResult silent_run = run_tool({"decode", "-s", long_input, "-o", dir.file("silent.wav")}, terminal);
    EXPECT_EQ(silent_run.status, 0);
    EXPECT_EQ(silent_run.err, "");
    const RunResult piped_run = run_tool({"decode", "-s", long_input, "-o", dir.file("piped.wav")});
    EXPECT_EQ(piped_run.status, 0);
    EXPECT_EQ(piped_run.err, "");
}

// Inputs it cannot decode: one line naming the input and the reason, and no
// output at all.
TEST(DecodeRefused, ReportsTheInputAndWritesNothing) {
    TempDir dir;
    const std::string text = dir.file("notes.flac");
    write_file(text, "These are notes, not audio.\n");
    const std::string missing = dir.file("missing.flac");
    fs::create_directory(dir.file("folder.flac"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {text, text + ": not a FLAC or Ogg FLAC stream (error 41)\n"},
        {missing, missing + ": No such file or directory\n"},
        {dir.file("folder.flac"), dir.file("folder.flac") + ": Is a directory\n"},
    };
    for (const auto &[input, message] : cases) {
        for (const Target target : {Target::WavFile, Target::RawPipe}) {
            SCOPED_TRACE(input + " " + target_name(target));
            const Decoded decoded = decode(input, target, dir);
            EXPECT_EQ(decoded.run.status, 1);
            EXPECT_EQ(decoded.run.err, message);
            EXPECT_EQ(decoded.run.out, "");
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("")), {}), 2);
        }
    }
}

// ---- Other forms: --format and --float ------------------------------------------

struct FormatCase {
    const char *name;
    unsigned bits;
    std::vector<std::string> option;
    unsigned container_bits; // 32 with float
    bool is_float;
};
void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.name; }

class DecodeFormat : public ::testing::TestWithParam<FormatCase> {};

// The source's values s at depth d, from flac's own decode, become: s16 the
// top 16 bits (rounded down, as the plugin's 16-bit form) from every depth,
// s24 s shifted to 24 bits, f32 s x 2^-(d-1). s24 from 32 bits, whose float
// form has rounded, is the float's value rounded down, held inside the range.
TEST_P(DecodeFormat, ConvertsFromTheExactSamples) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const FormatCase &c = GetParam();
    TempDir dir;
    const std::string input = encode(dir, "input", Source{c.bits, 2});
    const WavFile reference = flac_wav(input);
    const std::vector<int32_t> source = le_samples(reference.data, reference.container_bits / 8);
    const unsigned shift = reference.container_bits - c.bits; // flac's container padding
    const Decoded decoded = decode(input, Target::WavFile, dir, c.option);
    ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
    WavFile wav;
    ASSERT_TRUE(read_wav(decoded.bytes, wav));
    EXPECT_EQ(wav.container_bits, c.container_bits);
    EXPECT_EQ(wav.valid_bits, c.container_bits);
    EXPECT_EQ(wav.format_tag, c.is_float ? 3 : c.container_bits == 24 ? 0xFFFE : 1);
    if (c.is_float) {
        std::vector<float> expected;
        for (int32_t v : source) expected.push_back(std::ldexp(static_cast<float>(v >> shift), 1 - static_cast<int>(c.bits)));
        EXPECT_TRUE(same_samples(native_floats(wav.data), expected));
        return;
    }
    const int to = static_cast<int>(c.container_bits);
    std::vector<int32_t> expected;
    for (int32_t v : source) {
        const int32_t s = v >> shift;
        if (c.bits > 24 && to > 16) {
            const double top = std::ldexp(1.0, to - 1);
            const double scaled = std::floor(static_cast<double>(std::ldexp(static_cast<float>(s), -31)) * top);
            expected.push_back(static_cast<int32_t>(std::min(top - 1, std::max(-top, scaled))));
        } else {
            expected.push_back(to >= static_cast<int>(c.bits) ? s * (1 << (to - static_cast<int>(c.bits)))
                                                              : s >> (static_cast<int>(c.bits) - to));
        }
    }
    EXPECT_TRUE(same_samples(le_samples(wav.data, c.container_bits / 8), expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeFormat,
    ::testing::Values(FormatCase{"S16From24Bits", 24, {"--format", "s16"}, 16, false},
                      FormatCase{"S16From8Bits", 8, {"--format", "s16"}, 16, false},
                      FormatCase{"S24From16Bits", 16, {"--format", "s24"}, 24, false},
                      FormatCase{"S24From20Bits", 20, {"--format", "s24"}, 24, false},
                      FormatCase{"S24From32Bits", 32, {"--format", "s24"}, 24, false},
                      FormatCase{"S16From32Bits", 32, {"--format", "s16"}, 16, false},
                      FormatCase{"F32From24Bits", 24, {"--format", "f32"}, 32, true},
                      FormatCase{"F32From8Bits", 8, {"--format", "f32"}, 32, true},
                      FormatCase{"FloatFlagFrom16Bits", 16, {"--float"}, 32, true}),
    [](const ::testing::TestParamInfo<FormatCase> &param) { return std::string(param.param.name); });

// ---- RF64 --------------------------------------------------------------------------

struct Rf64Case {
    const char *name;
    Source source;
    Target target;
    uint64_t threshold; // bytes of samples beyond which RIFF gives way to RF64
    bool rf64;
    bool wrong_total;   // STREAMINFO announces half the frames
};
void PrintTo(const Rf64Case &c, std::ostream *os) { *os << c.name; }

class DecodeRf64 : public ::testing::TestWithParam<Rf64Case> {};

// Past what RIFF's 32-bit sizes count the file becomes RF64, whose ds64
// chunk holds the 64-bit sizes: chosen at once when STREAMINFO's length says
// so, at the end for a length not known before (in the room a JUNK chunk
// kept), and by moving the samples up when a stream turns out longer than it
// announced. The threshold is lowered here; the real one is tested below.
TEST_P(DecodeRf64, FollowsTheLength) {
    if (!have_flac()) GTEST_SKIP() << "flac is not installed";
    const Rf64Case &c = GetParam();
    TempDir dir;
    Source native = c.source;
    native.ogg = false;
    native.total = true;
    const WavFile reference = flac_wav(encode(dir, "reference", native));
    const std::string input = encode(dir, "input", c.source);
    if (c.wrong_total) halve_total(input);
    RunOptions options;
    options.environment.emplace_back("ZEVOFLAC_RF64_THRESHOLD", std::to_string(c.threshold));
    const Decoded decoded = decode(input, c.target, dir, {}, options);
    ASSERT_EQ(decoded.run.status, 0) << decoded.run.err;
    WavFile wav;
    ASSERT_TRUE(read_wav(decoded.bytes, wav));
    EXPECT_EQ(wav.rf64, c.rf64);
    EXPECT_TRUE(same_bytes(wav.data, reference.data));
    EXPECT_EQ(wav.sndfile.format & SF_FORMAT_TYPEMASK, c.rf64 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
    EXPECT_EQ(wav.sndfile.frames, c.source.frames);
    if (c.wrong_total) {
        EXPECT_THAT(decoded.run.err, HasSubstr("warning: the stream went on past its announced length"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRf64,
    ::testing::Values(
        // 3000 stereo 16-bit frames: 12000 bytes of samples.
        Rf64Case{"KnownLengthOverTheThreshold", {16, 2}, Target::WavFile, 11999, true, false},
        Rf64Case{"KnownLengthAtTheThreshold", {16, 2}, Target::WavFile, 12000, false, false},
        Rf64Case{"UnknownLengthOverTheThreshold", {16, 2, 44100, 3000, false, false}, Target::WavFile, 11999, true, false},
        Rf64Case{"UnknownLengthUnderTheThreshold", {16, 2, 44100, 3000, false, false}, Target::WavFile, 20000, false, false},
        Rf64Case{"LongerThanAnnouncedPastTheThreshold", {16, 2}, Target::WavFile, 8000, true, true},
        Rf64Case{"LongerThanAnnouncedUnderTheThreshold", {16, 2}, Target::WavFile, 20000, false, true},
        Rf64Case{"Ogg24BitsOverTheThreshold", {24, 2, 44100, 3000, true}, Target::WavFile, 1000, true, false},
        Rf64Case{"PipeOverTheThreshold", {24, 6}, Target::WavPipe, 1000, true, false},
        Rf64Case{"SeekableStdoutOverTheThreshold", {16, 2}, Target::WavSeekableStdout, 1000, true, false}),
    [](const ::testing::TestParamInfo<Rf64Case> &param) { return std::string(param.param.name); });

// `frames` of digital silence, encoded by libFLAC from one block fed again
// and again; silence compresses to a few bytes a frame. No MD5 is left
// stored, so that the decode of gigabytes only converts and writes.
void encode_silence(const std::string &path, uint64_t frames, const fixtures::Encoding &e) {
    FLAC__StreamEncoder *encoder = FLAC__stream_encoder_new();
    ASSERT_NE(encoder, nullptr);
    FLAC__stream_encoder_set_channels(encoder, e.channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, e.bits);
    FLAC__stream_encoder_set_sample_rate(encoder, e.rate);
    FLAC__stream_encoder_set_compression_level(encoder, e.level);
    FLAC__stream_encoder_set_blocksize(encoder, e.blocksize);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
    ASSERT_EQ(FLAC__stream_encoder_init_file(encoder, path.c_str(), nullptr, nullptr),
              FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    const std::vector<FLAC__int32> block(size_t{e.blocksize} * e.channels, 0);
    for (uint64_t done = 0; done < frames;) {
        const auto n = static_cast<unsigned>(std::min<uint64_t>(e.blocksize, frames - done));
        ASSERT_TRUE(FLAC__stream_encoder_process_interleaved(encoder, block.data(), n));
        done += n;
    }
    ASSERT_TRUE(FLAC__stream_encoder_finish(encoder));
    FLAC__stream_encoder_delete(encoder);
    // The MD5 zeroed: STREAMINFO's 16 bytes after "fLaC", the block header
    // and 18 bytes of sizes and counts.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(8 + 18);
    file.write(std::string(16, '\0').data(), 16);
    ASSERT_TRUE(file.good());
}

// The real thing: float samples of a silent stream past 4 GiB, decoded to a
// temporary file that is removed at once. Its time shows in CI's log.
TEST(DecodeRf64Real, FloatPast4GiB) {
    TempDir dir;
    struct statvfs disk {};
    if (::statvfs(dir.file("").c_str(), &disk) != 0 ||
        static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < (uint64_t{8} << 30))
        GTEST_SKIP() << "less than 8 GiB free beside " << dir.file("");
    // 8 channels of float are 32 bytes a frame: 135 M frames pass 4 GiB.
    const unsigned channels = 8;
    const uint64_t frames = (uint64_t{4} << 30) / (4 * channels) + 100000;
    fixtures::Encoding encoding;
    encoding.channels = channels;
    encoding.bits = 16;
    encoding.rate = 96000;
    encoding.blocksize = 4608;
    encoding.level = 0;
    const std::string input = dir.file("silence.flac");
    encode_silence(input, frames, encoding);
    const std::string output = dir.file("silence.wav");
    const RunResult run = run_tool({"decode", "-s", "--format", "f32", input, "-o", output});
    ASSERT_EQ(run.status, 0) << run.err;
    // Read the header, not the 4 GiB: the first kilobyte and the file's size.
    const uint64_t size = fs::file_size(output);
    std::string head(1024, '\0');
    {
        std::ifstream in(output, std::ios::binary);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
    }
    fs::remove(output);
    ASSERT_EQ(head.compare(0, 4, "RF64"), 0);
    const auto le64 = [&head](size_t at) {
        uint64_t v = 0;
        for (size_t i = 0; i < 8; ++i) v |= uint64_t{static_cast<unsigned char>(head[at + i])} << (8 * i);
        return v;
    };
    ASSERT_EQ(head.compare(12, 4, "ds64"), 0);
    EXPECT_EQ(le64(20), size - 8);                // RIFF size
    EXPECT_EQ(le64(28), frames * 4 * channels);   // data size
    EXPECT_EQ(le64(36), frames);                  // sample frames
    EXPECT_EQ(size, le64(28) + head.find("data") + 8);
}

}  // namespace
}  // namespace zevoflac::test
