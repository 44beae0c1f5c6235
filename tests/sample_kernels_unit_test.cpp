// The fast conversion loops against the reference loop, byte for byte: every
// set of loops this processor runs, every form and depth, one to eight
// channels with all of them present or some missing, block lengths around
// each loop's group of frames, and output and input at every alignment.
// Samples cover each depth's whole range, its extremes, and values wider than
// the depth (a frame that claims more bits than STREAMINFO), which every form
// must cut the way the reference does.
#include "convert/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

const char *FormName(uint32_t form)
{
    return form == FLAC_FORM_FLOAT ? "float" : form == FLAC_FORM_U8 ? "8-bit" : "16-bit";
}

const char *SetName(FlacKernelSet set)
{
    return set == FLAC_KERNELS_AVX2 ? "avx2" : set == FLAC_KERNELS_SSE2 ? "sse2" : "reference";
}

uint32_t SampleBytes(uint32_t form)
{
    return form == FLAC_FORM_FLOAT ? 4u : form == FLAC_FORM_U8 ? 1u : 2u;
}

std::vector<FlacKernelSet> SetsHere()
{
    std::vector<FlacKernelSet> sets;
    for (uint32_t s = FLAC_KERNELS_SSE2; s <= FlacBestKernels(); s++)
        sets.push_back(static_cast<FlacKernelSet>(s));
    return sets;
}

// One channel's samples, in a heap array of exactly `length` + `skew` values,
// handed out from `skew` on, so that the loops' loads meet every alignment and
// AddressSanitizer sees any read past the end.
std::vector<FLAC__int32> Samples(std::mt19937 &random, uint32_t depth, uint32_t length, uint32_t skew)
{
    std::vector<FLAC__int32> v(length + skew);
    const int64_t top = (int64_t{1} << (depth - 1)) - 1, bottom = -(int64_t{1} << (depth - 1));
    std::uniform_int_distribution<int64_t> in_range(bottom, top);
    std::uniform_int_distribution<uint32_t> any;
    for (uint32_t i = skew; i < v.size(); i++) {
        switch (random() % 8) {
        case 0:
            v[i] = static_cast<FLAC__int32>(top);
            break;
        case 1:
            v[i] = static_cast<FLAC__int32>(bottom);
            break;
        case 2:
            v[i] = static_cast<FLAC__int32>(any(random)); // wider than the depth
            break;
        default:
            v[i] = static_cast<FLAC__int32>(in_range(random));
        }
    }
    return v;
}

struct Case {
    uint32_t form;
    uint32_t depth;
};

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (uint32_t depth = 4; depth <= 32; depth++) {
        if (depth != 8)
            cases.push_back({FLAC_FORM_S16, depth});
        cases.push_back({FLAC_FORM_FLOAT, depth});
    }
    cases.push_back({FLAC_FORM_U8, 8});
    return cases;
}

// Around the groups the loops take (4, 8, 16 frames) and libFLAC's usual
// block lengths.
const uint32_t kLengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 47, 100, 1151, 1152, 4095, 4096};

class KernelsAgree : public ::testing::TestWithParam<Case> {};

TEST_P(KernelsAgree, WithTheReferenceLoop)
{
    const Case c = GetParam();
    std::mt19937 random(c.depth * 10 + c.form);
    for (const FlacKernelSet set : SetsHere()) {
        for (uint32_t channels = 1; channels <= 8; channels++) {
            for (uint32_t present = channels; present >= 1 && present + 2 >= channels; present--) {
                const FlacBlockLayout layout{c.form, c.depth, channels, present};
                for (const uint32_t length : kLengths) {
                    // Long blocks at a few alignments only, to keep the run short.
                    const uint32_t skews = length > 100 ? 2 : 8;
                    for (uint32_t skew = 0; skew < skews; skew++) {
                        SCOPED_TRACE(std::string(SetName(set)) + " " + FlacKernelName(set, layout) + ", " +
                                     FormName(c.form) + " depth " + std::to_string(c.depth) + ", " +
                                     std::to_string(present) + " of " + std::to_string(channels) + " channels, " +
                                     std::to_string(length) + " frames, skew " + std::to_string(skew));
                        std::vector<std::vector<FLAC__int32>> arrays;
                        std::vector<const FLAC__int32 *> src;
                        for (uint32_t ch = 0; ch < present; ch++)
                            arrays.push_back(Samples(random, c.depth, length, skew % 4));
                        for (uint32_t ch = 0; ch < present; ch++)
                            src.push_back(arrays[ch].data() + skew % 4);

                        const size_t bytes = size_t{length} * channels * SampleBytes(c.form);
                        // Output at `skew` bytes into a buffer of exactly that
                        // much more, so that nothing may be written before or past it.
                        std::vector<uint8_t> want(bytes), got(skew + bytes, 0xA5);
                        FlacConvertSamplesWith(FLAC_KERNELS_REFERENCE, want.data(), src.data(), layout, length);
                        FlacConvertSamplesWith(set, got.data() + skew, src.data(), layout, length);
                        for (uint32_t b = 0; b < skew; b++)
                            ASSERT_EQ(got[b], 0xA5) << "written before the output";
                        const size_t differs = static_cast<size_t>(
                            std::mismatch(want.begin(), want.end(), got.begin() + skew).first - want.begin());
                        ASSERT_EQ(differs, bytes) << "first difference at byte " << differs << " (frame "
                                                  << differs / (channels * SampleBytes(c.form)) << ")";
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FormsAndDepths, KernelsAgree, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<Case> &p) {
                             return std::string(p.param.form == FLAC_FORM_FLOAT ? "Float"
                                                : p.param.form == FLAC_FORM_U8  ? "Unsigned8"
                                                                                : "Signed16") +
                                    "Depth" + std::to_string(p.param.depth);
                         });

// The reference loop itself, on values whose output is known: the rules of
// the forms, in each channel position.
TEST(ReferenceLoop, GivesTheFormsValues)
{
    const FLAC__int32 left[] = {-32768, 32767, -1, 1};
    const FLAC__int32 right[] = {100, -100, 0, 12345};
    const FLAC__int32 *src[] = {left, right};
    int16_t s16[8];
    FlacConvertSamplesWith(FLAC_KERNELS_REFERENCE, reinterpret_cast<uint8_t *>(s16), src,
                           FlacBlockLayout{FLAC_FORM_S16, 16, 2, 2}, 4);
    EXPECT_EQ(std::vector<int16_t>(s16, s16 + 8), (std::vector<int16_t>{-32768, 100, 32767, -100, -1, 0, 1, 12345}));

    const FLAC__int32 deep[] = {-257, 256, 8388607, -8388608};
    const FLAC__int32 *one[] = {deep};
    FlacConvertSamplesWith(FLAC_KERNELS_REFERENCE, reinterpret_cast<uint8_t *>(s16), one,
                           FlacBlockLayout{FLAC_FORM_S16, 24, 2, 1}, 4);
    EXPECT_EQ(std::vector<int16_t>(s16, s16 + 8), (std::vector<int16_t>{-2, 0, 1, 0, 32767, 0, -32768, 0}))
        << "24-bit brought down by 8 bits, the missing channel silent";

    float f[4];
    const FLAC__int32 ends[] = {-128, 127, 0, 1};
    const FLAC__int32 *eight[] = {ends};
    FlacConvertSamplesWith(FLAC_KERNELS_REFERENCE, reinterpret_cast<uint8_t *>(f), eight,
                           FlacBlockLayout{FLAC_FORM_FLOAT, 8, 1, 1}, 4);
    EXPECT_EQ(std::vector<float>(f, f + 4), (std::vector<float>{-1.0f, 0.9921875f, 0.0f, 0.0078125f}));

    uint8_t u8[4];
    FlacConvertSamplesWith(FLAC_KERNELS_REFERENCE, u8, eight, FlacBlockLayout{FLAC_FORM_U8, 8, 1, 1}, 4);
    EXPECT_EQ(std::vector<uint8_t>(u8, u8 + 4), (std::vector<uint8_t>{0x00, 0xFF, 0x80, 0x81}));
}

// On x86-64 the layouts that matter for speed have fast loops, so that the
// comparison above holds real loops against the reference; it prints which.
TEST(FastLoops, CoverMonoStereoAnd51)
{
#if defined(__x86_64__)
    EXPECT_GE(FlacBestKernels(), FLAC_KERNELS_SSE2);
#endif
    std::cout << "best set here: " << SetName(FlacBestKernels()) << std::endl;
    for (const FlacKernelSet set : SetsHere()) {
        for (const uint32_t channels : {1u, 2u, 6u}) {
            for (const Case c : {Case{FLAC_FORM_S16, 12}, Case{FLAC_FORM_S16, 16}, Case{FLAC_FORM_S16, 24},
                                 Case{FLAC_FORM_FLOAT, 16}, Case{FLAC_FORM_FLOAT, 24}, Case{FLAC_FORM_U8, 8}}) {
                const FlacBlockLayout layout{c.form, c.depth, channels, channels};
                const std::string name = FlacKernelName(set, layout);
                std::cout << "  " << SetName(set) << ", " << channels << " channels, " << FormName(c.form)
                          << " depth " << c.depth << ": " << name << std::endl;
                const bool expected = !(c.form == FLAC_FORM_U8 && channels == 6);
                EXPECT_EQ(name != "reference", expected) << name;
            }
            // A block with a channel missing takes the reference loop.
            EXPECT_STREQ(FlacKernelName(set, FlacBlockLayout{FLAC_FORM_S16, 16, channels + 1, channels}),
                         "reference");
        }
    }
}

} // namespace
