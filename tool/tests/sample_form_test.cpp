// The converter against the plain per-sample loop (reference_convert), for
// every depth from 4 to 32 bits, every output format, 1 to 8 channels and
// block lengths that are no multiple of a vector's width, each block at an
// odd address; and its MD5 bytes and s16 samples against the source's values
// themselves.
#include "reference_convert.hpp"

#include "output/sample_form.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace zevoflac::test {
namespace {

// The plugin's form of source sample s at depth d, as its block conversion
// makes it: float s x 2^-(d-1) in single precision; the 8-bit form s with
// its top bit inverted; the 16-bit form s itself at 16 bits, shallower
// depths shifted up to full scale, deeper ones down to their top 16 bits.
void plugin_form(SampleFormat form, uint32_t depth, int32_t s, unsigned char *out) {
    switch (form) {
    case SampleFormat::Float32: {
        const float value = static_cast<float>(s) * (1.0f / static_cast<float>(uint64_t{1} << (depth - 1)));
        std::memcpy(out, &value, 4);
        return;
    }
    case SampleFormat::Unsigned8: *out = static_cast<unsigned char>(s ^ 0x80); return;
    case SampleFormat::Signed16: {
        const int16_t value = static_cast<int16_t>(depth <= 16 ? static_cast<int32_t>(static_cast<uint32_t>(s) << (16 - depth))
                                                               : s >> (depth - 16));
        std::memcpy(out, &value, 2);
        return;
    }
    }
}

// Random samples of `depth` bits, the extremes among them.
std::vector<int32_t> source_samples(size_t count, uint32_t depth, std::mt19937 &random) {
    const int64_t low = -(int64_t{1} << (depth - 1)), high = (int64_t{1} << (depth - 1)) - 1;
    std::uniform_int_distribution<int64_t> any(low, high);
    std::vector<int32_t> samples(count);
    for (int32_t &s : samples) s = static_cast<int32_t>(any(random));
    const int32_t extremes[] = {static_cast<int32_t>(low), static_cast<int32_t>(high), 0, -1, 1};
    for (size_t i = 0; i < count && i < std::size(extremes); ++i) samples[count - 1 - i] = extremes[i];
    return samples;
}

int32_t le_value(const unsigned char *at, uint32_t bytes) {
    uint32_t value = 0;
    for (uint32_t b = 0; b < bytes; ++b) value |= uint32_t{at[b]} << (8 * b);
    const uint32_t sign = uint32_t{1} << (8 * bytes - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
}

const char *choice_name(SampleChoice choice) {
    switch (choice) {
    case SampleChoice::Own: return "Own";
    case SampleChoice::S16: return "S16";
    case SampleChoice::S24: return "S24";
    case SampleChoice::F32: return "F32";
    }
    return "?";
}

class SampleConversion : public ::testing::TestWithParam<std::tuple<uint32_t, SampleChoice>> {};

TEST_P(SampleConversion, MatchesThePlainLoop) {
    const auto [depth, choice] = GetParam();
    // The plugin's 8-bit form serves 8-bit sources without the float flag.
    const SampleFormat form = (create_flags_for(depth, choice) & FLAG_FLOAT_SAMPLES) ? SampleFormat::Float32
                              : depth == 8                                          ? SampleFormat::Unsigned8
                                                                                    : SampleFormat::Signed16;
    std::mt19937 random(depth * 7 + static_cast<unsigned>(choice));
    for (uint32_t channels = 1; channels <= 8; ++channels) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const DecodePlan plan = plan_decode(depth, channels, 44100, 0, choice, form);
        SampleConverter converter(plan);
        // Longer and shorter blocks through the same converter, as a stream's
        // first and last blocks are.
        for (const size_t frames : {1u, 7u, 33u, 1021u, 5u, 4099u, 3u}) {
            SCOPED_TRACE(std::to_string(frames) + " frames");
            const size_t count = frames * channels;
            const std::vector<int32_t> source = source_samples(count, depth, random);
            const size_t width = sample_bytes(form);
            std::vector<unsigned char> storage(count * width + 1);
            unsigned char *const data = storage.data() + 1; // an odd address
            for (size_t i = 0; i < count; ++i) plugin_form(form, depth, source[i], data + i * width);
            const ReferenceBlock reference = reference_convert(plan, data, count * width);

            for (const auto &[with_output, with_md5] : {std::pair{true, true}, {true, false}, {false, true}}) {
                SCOPED_TRACE(std::string(with_output ? "output" : "") + (with_md5 ? " md5" : ""));
                const ConvertedBlock block = converter.convert(data, count * width, with_output, with_md5);
                if (with_output) {
                    ASSERT_EQ(block.output_bytes, reference.output.size());
                    EXPECT_EQ(std::memcmp(block.output, reference.output.data(), block.output_bytes), 0);
                } else {
                    EXPECT_EQ(block.output_bytes, 0u);
                }
                if (with_md5 && plan.exact) {
                    ASSERT_EQ(block.md5_bytes, reference.md5.size());
                    EXPECT_EQ(std::memcmp(block.md5, reference.md5.data(), block.md5_bytes), 0);
                    // FLAC's MD5 covers the source's values, signed, in whole bytes.
                    const uint32_t md5_width = (depth + 7) / 8;
                    for (size_t i = 0; i < count; ++i)
                        ASSERT_EQ(le_value(block.md5 + i * md5_width, md5_width), source[i]) << "sample " << i;
                } else {
                    EXPECT_EQ(block.md5_bytes, 0u);
                }
                // s16 from every depth is the source's top 16 bits, rounded down.
                if (with_output && choice == SampleChoice::S16) {
                    for (size_t i = 0; i < count; ++i) {
                        ASSERT_EQ(le_value(block.output + 2 * i, 2),
                                  depth <= 16 ? source[i] * (1 << (16 - depth)) : source[i] >> (depth - 16))
                            << "sample " << i;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDepth, SampleConversion,
                         ::testing::Combine(::testing::Range(4u, 33u),
                                            ::testing::Values(SampleChoice::Own, SampleChoice::S16, SampleChoice::S24,
                                                              SampleChoice::F32)),
                         [](const ::testing::TestParamInfo<std::tuple<uint32_t, SampleChoice>> &param) {
                             return std::to_string(std::get<0>(param.param)) + "Bits" +
                                    choice_name(std::get<1>(param.param));
                         });

}  // namespace
}  // namespace zevoflac::test
