// Block conversion: libFLAC's per-channel arrays into interleaved output in the
// three forms. Most tests hand FlacConvertBlock a record set up by hand; the
// end-to-end ones encode files holding exactly the converted values and play
// them through the creator.
#include "decode/flac_stream.h"

#include "decode_checks.h"
#include "fixtures.h"
#include "zevo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

enum class Form { Integer, Float };

uint32_t FlagsFor(unsigned depth, Form form)
{
    if (form == Form::Float)
        return FLAG_FLOAT_SAMPLES;
    return depth == 8 ? FLAG_8BIT_SAMPLES : 0u;
}

// A record holding only what conversion reads: STREAMINFO's channel count and
// depth, the flag word, frame_bytes, and pcm of exactly `pcm_bytes`.
class HandRecord {
public:
    HandRecord(unsigned channels, unsigned depth, Form form, size_t pcm_bytes)
    {
        rec_.info.channels = channels;
        rec_.info.bits_per_sample = depth;
        rec_.info.max_blocksize = 4096;
        rec_.flags = FlagsFor(depth, form);
        rec_.frame_bytes = channels * FlacSampleBytes(rec_.flags);
        if (!FlacReservePcm(&rec_, pcm_bytes))
            throw std::runtime_error("FlacReservePcm");
    }
    // For `frames` sample frames.
    static HandRecord ForFrames(unsigned channels, unsigned depth, Form form, size_t frames)
    {
        return HandRecord(channels, depth, form, frames * channels * FlacSampleBytes(FlagsFor(depth, form)));
    }
    HandRecord(HandRecord &&other) noexcept : rec_(other.rec_) { other.rec_.pcm = nullptr; }
    HandRecord(const HandRecord &) = delete;
    HandRecord &operator=(const HandRecord &) = delete;
    ~HandRecord() { FlacRelease(rec_.pcm); }

    FlacStream *get() { return &rec_; }
    FlacStream *operator->() { return &rec_; }

    // The delivered part of pcm as values of the output sample type.
    template <typename T>
    std::vector<T> Out() const
    {
        std::vector<T> out(rec_.pcm_fill / sizeof(T));
        if (!out.empty())
            std::memcpy(out.data(), rec_.pcm, out.size() * sizeof(T));
        return out;
    }

private:
    FlacStream rec_{};
};

// Per-channel arrays as libFLAC hands them: one heap array of exactly
// `blocksize` samples per channel, and a pointer array of exactly the frame's
// channel count, so that AddressSanitizer reports any read past either.
class Channels {
public:
    Channels(unsigned channels, unsigned blocksize, int32_t (*value)(unsigned c, unsigned i))
        : data_(channels, std::vector<FLAC__int32>(blocksize)), pointers_(channels)
    {
        for (unsigned c = 0; c < channels; c++) {
            for (unsigned i = 0; i < blocksize; i++)
                data_[c][i] = value(c, i);
            pointers_[c] = data_[c].data();
        }
    }
    explicit Channels(const std::vector<std::vector<FLAC__int32>> &arrays) : data_(arrays), pointers_(arrays.size())
    {
        for (size_t c = 0; c < data_.size(); c++)
            pointers_[c] = data_[c].data();
    }
    const FLAC__int32 *const *get() const { return pointers_.data(); }
    uint32_t count() const { return static_cast<uint32_t>(pointers_.size()); }

private:
    std::vector<std::vector<FLAC__int32>> data_;
    std::vector<const FLAC__int32 *> pointers_;
};

uint32_t FloatBits(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

// ---- the conversion of single values ----------------------------------------

struct ValueCase {
    const char *name;
    unsigned depth;
    Form form;
    std::vector<int32_t> in;
    std::vector<double> out; // 16-bit or 8-bit sample values, or float values (all exact)
};

constexpr int32_t kMin32 = INT32_MIN;
constexpr int32_t kMax32 = INT32_MAX;

const ValueCase kValueCases[] = {
    {"Depth8Unsigned", 8, Form::Integer, {-128, -1, 0, 1, 127}, {0x00, 0x7F, 0x80, 0x81, 0xFF}},
    {"Depth8Float", 8, Form::Float, {-128, 127, 0, 1, -1}, {-1.0, 0.9921875, 0.0, 0.0078125, -0.0078125}},
    // Shallower than 16: shifted left by 16 - depth, full scale stays full scale.
    {"Depth12To16", 12, Form::Integer, {2047, -2048, 0, 1, -1}, {32752, -32768, 0, 16, -16}},
    {"Depth12Float", 12, Form::Float, {2047, -2048, 1}, {0.99951171875, -1.0, 1.0 / 2048}},
    {"Depth16AsIs", 16, Form::Integer, {-32768, 32767, -1, 0, 1}, {-32768, 32767, -1, 0, 1}},
    {"Depth16Float", 16, Form::Float, {-32768, 32767, 1}, {-1.0, 0.999969482421875, 1.0 / 32768}},
    // Deeper than 16: arithmetic shift right, rounding toward minus infinity.
    {"Depth20To16", 20, Form::Integer, {524287, -524288, 15, 16, -1, -16, -17}, {32767, -32768, 0, 1, -1, -1, -2}},
    {"Depth20Float", 20, Form::Float, {524287, -524288, 1}, {1.0 - 1.0 / 524288, -1.0, 1.0 / 524288}},
    {"Depth24To16", 24, Form::Integer, {-1, 255, 256, -256, -257, 8388607, -8388608}, {-1, 0, 1, -1, -2, 32767, -32768}},
    {"Depth24Float", 24, Form::Float, {1, 8388607, -8388608}, {1.0 / 8388608, 1.0 - 1.0 / 8388608, -1.0}},
    {"Depth32To16", 32, Form::Integer, {kMax32, kMin32, 65535, 65536, -1, -65537}, {32767, -32768, 0, 1, -1, -2}},
    // 2^31 - 1 becomes 2^31 on its way to single precision: exactly 1.0. So
    // does 2^24 + 1 round to 2^24 before scaling.
    {"Depth32Float", 32, Form::Float, {kMin32, kMax32, 1, 16777217}, {-1.0, 1.0, std::ldexp(1.0, -31), 0.0078125}},
};

void PrintTo(const ValueCase &c, std::ostream *os)
{
    *os << c.name;
}

class ConvertValues : public ::testing::TestWithParam<ValueCase> {
protected:
    // Left channel the values in order, right channel the same values reversed.
    template <typename T>
    static std::vector<T> Interleaved(const std::vector<T> &v)
    {
        std::vector<T> out;
        for (size_t i = 0; i < v.size(); i++) {
            out.push_back(v[i]);
            out.push_back(v[v.size() - 1 - i]);
        }
        return out;
    }

    // Compares output bytes with the expected values.
    static void ExpectValues(const Bytes &bytes, const ValueCase &c, const std::vector<double> &expected)
    {
        if (c.form == Form::Float) {
            ASSERT_EQ(bytes.size(), expected.size() * 4);
            for (size_t i = 0; i < expected.size(); i++) {
                float got;
                std::memcpy(&got, &bytes[i * 4], 4);
                ASSERT_EQ(FloatBits(got), FloatBits(static_cast<float>(expected[i])))
                    << "value " << i << ": got " << got << ", want " << expected[i];
            }
        } else if (c.depth == 8) {
            ASSERT_EQ(bytes.size(), expected.size());
            for (size_t i = 0; i < expected.size(); i++)
                ASSERT_EQ(bytes[i], static_cast<uint8_t>(expected[i])) << "value " << i;
        } else {
            ASSERT_EQ(bytes.size(), expected.size() * 2);
            for (size_t i = 0; i < expected.size(); i++) {
                int16_t got;
                std::memcpy(&got, &bytes[i * 2], 2);
                ASSERT_EQ(got, static_cast<int16_t>(expected[i])) << "value " << i;
            }
        }
    }
};

TEST_P(ConvertValues, ThroughConvertBlock)
{
    const ValueCase &c = GetParam();
    const unsigned n = static_cast<unsigned>(c.in.size());
    HandRecord rec = HandRecord::ForFrames(2, c.depth, c.form, n);
    std::vector<int32_t> reversed(c.in.rbegin(), c.in.rend());
    const Channels channels({c.in, reversed});

    FlacConvertBlock(rec.get(), channels.get(), 2, n);

    EXPECT_EQ(rec->pcm_pos, 0u);
    const Bytes bytes(rec->pcm, rec->pcm + rec->pcm_fill);
    ExpectValues(bytes, c, Interleaved(c.out));
}

// The same values in a file encoded by libFLAC, played through the creator
// from memory: several blocks of them, so that every block goes through the
// write callback.
TEST_P(ConvertValues, EndToEnd)
{
    const ValueCase &c = GetParam();
    const std::vector<int32_t> once = Interleaved(c.in);
    const std::vector<double> once_out = Interleaved(c.out);
    std::vector<int32_t> samples;
    std::vector<double> expected;
    for (unsigned r = 0; r < 300; r++) {
        samples.insert(samples.end(), once.begin(), once.end());
        expected.insert(expected.end(), once_out.begin(), once_out.end());
    }
    fixtures::Encoding e;
    e.bits = c.depth;
    e.blocksize = 192;
    const Bytes file = fixtures::Encode(samples, e);

    const uint32_t flags = c.form == Form::Float ? FLAG_FLOAT_SAMPLES : 0u;
    const StreamHandle h = ZEVO_FLAC_StreamCreateFile(1, file.data(), 0, file.size(), flags);
    ASSERT_NE(h, 0u) << "error " << zevo_error();
    HostStreamInfo info{};
    ASSERT_TRUE(zevo_stream_info(h, &info));
    EXPECT_EQ(info.depth, c.depth);
    EXPECT_EQ(info.channels, 2u);
    ExpectValues(fixtures::ReadAll(h), c, expected);
    zevo_stream_free(h);
}

INSTANTIATE_TEST_SUITE_P(Depths, ConvertValues, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase> &p) { return std::string(p.param.name); });

// ---- interleaving -------------------------------------------------------------

struct LayoutCase {
    unsigned channels;
    unsigned depth;
    Form form;
};

const char *FormName(unsigned depth, Form form)
{
    return form == Form::Float ? "Float" : depth == 8 ? "Unsigned8" : "Signed16";
}

void PrintTo(const LayoutCase &c, std::ostream *os)
{
    *os << c.channels << " channels " << FormName(c.depth, c.form);
}

class Interleave : public ::testing::TestWithParam<LayoutCase> {};

// Sample i of channel c carries c * 16 + i - 64, so every output position says
// which channel and sample it came from.
int32_t Tagged(unsigned c, unsigned i)
{
    return static_cast<int32_t>(c * 16 + i) - 64;
}

TEST_P(Interleave, SampleBySampleInChannelOrder)
{
    const LayoutCase &c = GetParam();
    constexpr unsigned kBlock = 13;
    HandRecord rec = HandRecord::ForFrames(c.channels, c.depth, c.form, kBlock);
    const Channels channels(c.channels, kBlock, Tagged);

    FlacConvertBlock(rec.get(), channels.get(), c.channels, kBlock);

    ASSERT_EQ(rec->pcm_fill, kBlock * rec->frame_bytes);
    for (unsigned i = 0; i < kBlock; i++) {
        for (unsigned ch = 0; ch < c.channels; ch++) {
            const size_t at = size_t{i} * c.channels + ch;
            const int32_t s = Tagged(ch, i);
            if (c.form == Form::Float)
                ASSERT_EQ(rec.Out<float>()[at], static_cast<float>(s) / 32768.0f) << "sample " << i << " channel " << ch;
            else if (c.depth == 8)
                ASSERT_EQ(rec.Out<uint8_t>()[at], s + 128) << "sample " << i << " channel " << ch;
            else
                ASSERT_EQ(rec.Out<int16_t>()[at], s) << "sample " << i << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Interleave,
                         ::testing::Values(LayoutCase{1, 16, Form::Integer}, LayoutCase{2, 16, Form::Integer},
                                           LayoutCase{3, 16, Form::Integer}, LayoutCase{8, 16, Form::Integer},
                                           LayoutCase{1, 8, Form::Integer}, LayoutCase{2, 8, Form::Integer},
                                           LayoutCase{3, 8, Form::Integer}, LayoutCase{8, 8, Form::Integer},
                                           LayoutCase{1, 16, Form::Float}, LayoutCase{2, 16, Form::Float},
                                           LayoutCase{3, 16, Form::Float}, LayoutCase{8, 16, Form::Float}),
                         [](const ::testing::TestParamInfo<LayoutCase> &p) {
                             const LayoutCase &c = p.param;
                             return std::to_string(c.channels) + "Channels" + FormName(c.depth, c.form);
                         });

// A whole stereo block in 16-bit form fills an empty pcm with 4096 x 4 bytes,
// undelivered. A second block of the same decoder call (libFLAC fills a gap of
// missing frames with blocks of silence before the frame it found) follows it,
// pcm growing to hold both, and the first stays as it was.
TEST(ConvertBlock, BlocksOfOneDecoderCallFollowOneAnother)
{
    HandRecord rec = HandRecord::ForFrames(2, 16, Form::Integer, 4096);
    const Channels first(2, 4096, [](unsigned c, unsigned i) { return static_cast<int32_t>(i) - 2048 * static_cast<int32_t>(c + 1); });
    const Channels second(2, 4096, [](unsigned c, unsigned i) { return static_cast<int32_t>(c * 100 + i % 7); });

    FlacConvertBlock(rec.get(), first.get(), 2, 4096);
    EXPECT_EQ(rec->pcm_fill, 16384u);
    EXPECT_EQ(rec->pcm_pos, 0u);
    FlacConvertBlock(rec.get(), second.get(), 2, 1000);
    EXPECT_EQ(rec->pcm_fill, 16384u + 4000u);
    EXPECT_EQ(rec->pcm_pos, 0u);
    EXPECT_GE(rec->pcm_capacity, rec->pcm_fill);

    const std::vector<int16_t> out = rec.Out<int16_t>();
    EXPECT_EQ(out[0], -2048);
    EXPECT_EQ(out[1], -4096);
    EXPECT_EQ(out[8190], 4095 - 2048);
    EXPECT_EQ(out[8191], 4095 - 4096);
    for (unsigned i = 0; i < 1000; i++) {
        ASSERT_EQ(out[8192 + 2 * i], static_cast<int16_t>(i % 7)) << "sample " << i;
        ASSERT_EQ(out[8192 + 2 * i + 1], static_cast<int16_t>(100 + i % 7)) << "sample " << i;
    }
}

// ---- blocks longer than pcm holds ---------------------------------------------

struct LongBlockCase {
    const char *name;
    unsigned channels;
    unsigned depth;
    Form form;
    unsigned max_blocksize; // as STREAMINFO announced it
    size_t pcm_bytes;       // what pcm holds before the block
    unsigned blocksize;
};

void PrintTo(const LongBlockCase &c, std::ostream *os)
{
    *os << c.name;
}

class LongBlock : public ::testing::TestWithParam<LongBlockCase> {};

int32_t Ramp(unsigned c, unsigned i)
{
    return static_cast<int32_t>((i * 7 + c * 1000) % 65536) - 32768;
}

// pcm grows to the block and every sample of it is delivered.
TEST_P(LongBlock, PcmGrowsAndEverySampleIsDelivered)
{
    const LongBlockCase &c = GetParam();
    HandRecord rec(c.channels, c.depth, c.form, c.pcm_bytes);
    rec->info.max_blocksize = c.max_blocksize;
    const Channels channels(c.channels, c.blocksize, Ramp);

    FlacConvertBlock(rec.get(), channels.get(), c.channels, c.blocksize);

    ASSERT_EQ(rec->pcm_fill, c.blocksize * rec->frame_bytes);
    EXPECT_GE(rec->pcm_capacity, rec->pcm_fill);
    const std::vector<int16_t> out = rec.Out<int16_t>();
    for (unsigned i = 0; i < c.blocksize; i++)
        for (unsigned ch = 0; ch < c.channels; ch++)
            ASSERT_EQ(out[size_t{i} * c.channels + ch], Ramp(ch, i)) << "sample " << i << " channel " << ch;
}

// When pcm cannot grow, what fits is delivered, in whole sample frames, and
// nothing is written past pcm (AddressSanitizer watches the exact block).
TEST_P(LongBlock, WithoutStorageOnlyWhatFitsIsDelivered)
{
    const LongBlockCase &c = GetParam();
    HandRecord rec(c.channels, c.depth, c.form, c.pcm_bytes);
    rec->info.max_blocksize = c.max_blocksize;
    const uint8_t *pcm_before = rec->pcm;
    const Channels channels(c.channels, c.blocksize, Ramp);

    FlacFailAllocation(0);
    FlacConvertBlock(rec.get(), channels.get(), c.channels, c.blocksize);
    FlacFailAllocation(-1);

    const unsigned fits = static_cast<unsigned>(c.pcm_bytes / rec->frame_bytes);
    EXPECT_EQ(rec->pcm, pcm_before);
    EXPECT_EQ(rec->pcm_capacity, c.pcm_bytes);
    ASSERT_EQ(rec->pcm_fill, fits * rec->frame_bytes);
    EXPECT_EQ(rec->pcm_pos, 0u);
    const std::vector<int16_t> out = rec.Out<int16_t>();
    for (unsigned i = 0; i < fits; i++)
        for (unsigned ch = 0; ch < c.channels; ch++)
            ASSERT_EQ(out[size_t{i} * c.channels + ch], Ramp(ch, i)) << "sample " << i << " channel " << ch;
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, LongBlock,
    ::testing::Values(
        // pcm as creation reserves it for max_blocksize 1024 (widest sample), then a 4096 block.
        LongBlockCase{"BeyondMaxBlocksize", 2, 16, Form::Integer, 1024, 1024 * 2 * 4, 4096},
        // A capacity that is no whole number of frames: 250 frames and 2 bytes.
        LongBlockCase{"CapacityNotWholeFrames", 2, 16, Form::Integer, 192, 1002, 4096},
        // STREAMINFO without a maximum, and pcm holding nothing yet.
        LongBlockCase{"MaxBlocksizeZero", 3, 16, Form::Integer, 0, 0, 65535}),
    [](const ::testing::TestParamInfo<LongBlockCase> &p) { return std::string(p.param.name); });

// ---- frames whose channel count is not STREAMINFO's -----------------------------

struct ChannelCountCase {
    unsigned stream_channels;
    unsigned frame_channels;
    unsigned depth;
    Form form;
};

void PrintTo(const ChannelCountCase &c, std::ostream *os)
{
    *os << "stream " << c.stream_channels << " frame " << c.frame_channels << " " << FormName(c.depth, c.form);
}

class ChannelCount : public ::testing::TestWithParam<ChannelCountCase> {};

// Output keeps STREAMINFO's channel count: the frame's own channels where it
// has them, silence (0, 0x80, +0.0f) for the missing ones, extra ones dropped.
// Only the frame's arrays are read and only pcm's bytes written.
TEST_P(ChannelCount, OutputKeepsStreamInfoChannels)
{
    const ChannelCountCase &c = GetParam();
    constexpr unsigned kBlock = 21;
    HandRecord rec = HandRecord::ForFrames(c.stream_channels, c.depth, c.form, kBlock);
    const Channels channels(c.frame_channels, kBlock, Tagged);

    FlacConvertBlock(rec.get(), channels.get(), c.frame_channels, kBlock);

    ASSERT_EQ(rec->pcm_fill, kBlock * c.stream_channels * FlacSampleBytes(rec->flags));
    for (unsigned i = 0; i < kBlock; i++) {
        for (unsigned ch = 0; ch < c.stream_channels; ch++) {
            const size_t at = size_t{i} * c.stream_channels + ch;
            const bool present = ch < c.frame_channels;
            const int32_t s = present ? Tagged(ch, i) : 0;
            if (c.form == Form::Float)
                ASSERT_EQ(FloatBits(rec.Out<float>()[at]), FloatBits(static_cast<float>(s) / 32768.0f))
                    << "sample " << i << " channel " << ch;
            else if (c.depth == 8)
                ASSERT_EQ(rec.Out<uint8_t>()[at], s + 128) << "sample " << i << " channel " << ch;
            else
                ASSERT_EQ(rec.Out<int16_t>()[at], s) << "sample " << i << " channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ChannelCount,
    ::testing::Values(ChannelCountCase{2, 1, 16, Form::Integer}, ChannelCountCase{2, 1, 8, Form::Integer},
                      ChannelCountCase{2, 1, 16, Form::Float}, ChannelCountCase{8, 3, 16, Form::Integer},
                      ChannelCountCase{8, 3, 8, Form::Integer}, ChannelCountCase{8, 3, 16, Form::Float},
                      ChannelCountCase{3, 2, 16, Form::Integer}, ChannelCountCase{2, 4, 16, Form::Integer},
                      ChannelCountCase{2, 4, 8, Form::Integer}, ChannelCountCase{2, 4, 16, Form::Float},
                      ChannelCountCase{1, 2, 16, Form::Integer}, ChannelCountCase{3, 8, 16, Form::Float}),
    [](const ::testing::TestParamInfo<ChannelCountCase> &p) {
        const ChannelCountCase &c = p.param;
        return "Stream" + std::to_string(c.stream_channels) + "Frame" + std::to_string(c.frame_channels) +
               FormName(c.depth, c.form);
    });

// ---- the same through files whose STREAMINFO disagrees with their frames ----------

fixtures::Bytes EncodeRamp(unsigned channels, unsigned frames, unsigned blocksize)
{
    std::vector<int32_t> samples(size_t{frames} * channels);
    for (unsigned i = 0; i < frames; i++)
        for (unsigned c = 0; c < channels; c++)
            samples[size_t{i} * channels + c] = Ramp(c, i);
    fixtures::Encoding e;
    e.channels = channels;
    e.blocksize = blocksize;
    return fixtures::Encode(samples, e);
}

// Frames of 4096 samples in a file whose STREAMINFO announces blocks of at
// most 16 (or does not say): creation reserved too little, and the stream
// still plays every sample.
TEST(ConvertEndToEnd, BlocksLongerThanStreamInfoAnnouncesPlayWhole)
{
    constexpr unsigned kFrames = 3 * 4096 + 100;
    for (unsigned announced : {16u, 0u}) {
        SCOPED_TRACE("max_blocksize " + std::to_string(announced));
        Bytes file = EncodeRamp(2, kFrames, 4096);
        fixtures::StreamInfoFields f = fixtures::ReadStreamInfo(file);
        f.min_blocksize = announced;
        f.max_blocksize = announced;
        fixtures::PatchStreamInfo(file, f);

        const StreamHandle h = ZEVO_FLAC_StreamCreateFile(1, file.data(), 0, file.size(), 0);
        ASSERT_NE(h, 0u) << "error " << zevo_error();
        const Bytes out = fixtures::ReadAll(h);
        zevo_stream_free(h);
        ASSERT_EQ(out.size(), size_t{kFrames} * 4);
        for (unsigned i = 0; i < kFrames; i++)
            for (unsigned c = 0; c < 2; c++) {
                int16_t got;
                std::memcpy(&got, &out[(size_t{i} * 2 + c) * 2], 2);
                ASSERT_EQ(got, Ramp(c, i)) << "sample " << i << " channel " << c;
            }
    }
}

// A file whose STREAMINFO claims another channel count than its frames carry
// plays with STREAMINFO's count: a mono file claimed stereo gets a silent
// right channel, a stereo file claimed mono keeps its left channel only.
TEST(ConvertEndToEnd, FramesWithOtherChannelCountPlayWithStreamInfoCount)
{
    struct Case {
        unsigned encoded, claimed;
    };
    constexpr unsigned kFrames = 2 * 1152 + 77;
    for (const Case &c : {Case{1, 2}, Case{2, 1}, Case{3, 2}, Case{2, 4}}) {
        SCOPED_TRACE(std::to_string(c.encoded) + " channels claimed " + std::to_string(c.claimed));
        Bytes file = EncodeRamp(c.encoded, kFrames, 1152);
        fixtures::StreamInfoFields f = fixtures::ReadStreamInfo(file);
        f.channels = c.claimed;
        fixtures::PatchStreamInfo(file, f);

        const StreamHandle h = ZEVO_FLAC_StreamCreateFile(1, file.data(), 0, file.size(), 0);
        ASSERT_NE(h, 0u) << "error " << zevo_error();
        HostStreamInfo info{};
        ASSERT_TRUE(zevo_stream_info(h, &info));
        EXPECT_EQ(info.channels, c.claimed);
        const Bytes out = fixtures::ReadAll(h);
        zevo_stream_free(h);
        ASSERT_EQ(out.size(), size_t{kFrames} * c.claimed * 2);
        for (unsigned i = 0; i < kFrames; i++)
            for (unsigned ch = 0; ch < c.claimed; ch++) {
                int16_t got;
                std::memcpy(&got, &out[(size_t{i} * c.claimed + ch) * 2], 2);
                ASSERT_EQ(got, ch < c.encoded ? Ramp(ch, i) : 0) << "sample " << i << " channel " << ch;
            }
    }
}

} // namespace
