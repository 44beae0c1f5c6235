// The conversion loops.
//
// libFLAC hands one array of right-aligned signed samples per channel; the
// output is interleaved sample by sample (L0 R0 L1 R1 ...) in one of three
// forms:
//   float   s x 2^-(d-1) in single precision, d the depth. The scale is a power
//           of two, so the product is exact and full scale maps onto [-1, 1]:
//           -2^(d-1) gives -1.0; from depth 26 up the largest sample rounds to
//           2^(d-1) on its way to float and so gives exactly 1.0.
//   8-bit   depth 8 only: the sample's low 8 bits with the top bit inverted
//           (s + 128), unsigned.
//   16-bit  every other depth: d = 16 as is; d > 16 shifted right arithmetically
//           by d - 16 (the top 16 bits, rounded toward minus infinity, no
//           dither); d < 16 shifted left by 16 - d, so that full scale stays
//           full scale (12-bit 2047 becomes 32752). Whatever the depth, the
//           result is cut to its low 16 bits: a sample wider than the depth
//           (a frame that claims more bits than STREAMINFO) wraps, it is not
//           clipped.
// Output samples are stored in the machine's byte order at any alignment: the
// output may be the host's buffer at any offset.
//
// The reference loop below is the definition. The fast loops (kernels_sse2.cpp,
// for every x86-64 processor, and kernels_avx2.cpp, for those with AVX2) take
// the layouts that matter for speed, mono, stereo and 5.1 with every channel
// present, several frames at a time; the last few frames of a block, and every
// other layout, go through the reference loop. Each fast loop computes exactly
// what the reference does: the 16-bit and 8-bit forms keep low bits by masking,
// never by saturating packs of values that could be out of range, and the float
// form converts with the same rounding (to nearest, the processor's default,
// which the plugin never changes) and multiplies by the same power of two.
//
// The set of loops is chosen once, on the first block of the first stream:
// AVX2 where the processor has it and the system saves its registers, else
// SSE2 on x86-64, else the reference loop.
#include "convert/kernels.h"

#include <string.h>

namespace {

constexpr uint32_t kMaxChannels = 8; // FLAC's limit, and STREAMINFO's (3 bits + 1)

template <typename T>
inline void Put(uint8_t *out, T value)
{
    memcpy(out, &value, sizeof value);
}

template <typename T, typename Convert>
void ReferenceLoop(uint8_t *out, const FLAC__int32 *const src[], uint32_t present, uint32_t channels, uint32_t frames,
                   T silence, Convert convert)
{
    for (uint32_t i = 0; i < frames; i++) {
        for (uint32_t c = 0; c < channels; c++, out += sizeof(T))
            Put<T>(out, c < present ? convert(src[c][i]) : silence);
    }
}

void Reference(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout, uint32_t frames)
{
    const uint32_t present = layout.present, channels = layout.channels, depth = layout.depth;
    if (layout.form == FLAC_FORM_FLOAT) {
        const float scale = 1.0f / static_cast<float>(uint64_t{1} << (depth - 1));
        ReferenceLoop<float>(out, src, present, channels, frames, 0.0f,
                             [scale](FLAC__int32 s) { return static_cast<float>(s) * scale; });
    } else if (layout.form == FLAC_FORM_U8) {
        ReferenceLoop<uint8_t>(out, src, present, channels, frames, uint8_t{0x80}, [](FLAC__int32 s) {
            return static_cast<uint8_t>((static_cast<uint32_t>(s) ^ 0x80u) & 0xFFu);
        });
    } else if (depth == 16) {
        ReferenceLoop<int16_t>(out, src, present, channels, frames, int16_t{0},
                               [](FLAC__int32 s) { return static_cast<int16_t>(s); });
    } else if (depth > 16) {
        const uint32_t shift = depth - 16;
        ReferenceLoop<int16_t>(out, src, present, channels, frames, int16_t{0},
                               [shift](FLAC__int32 s) { return static_cast<int16_t>(s >> shift); });
    } else {
        const uint32_t shift = 16 - depth;
        ReferenceLoop<int16_t>(out, src, present, channels, frames, int16_t{0}, [shift](FLAC__int32 s) {
            return static_cast<int16_t>(static_cast<uint32_t>(s) << shift);
        });
    }
}

FlacKernelSet FindBestKernels()
{
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && FlacAvx2Kernel(FlacBlockLayout{FLAC_FORM_S16, 16, 2, 2}).kernel)
        return FLAC_KERNELS_AVX2;
#endif
    if (FlacSse2Kernel(FlacBlockLayout{FLAC_FORM_S16, 16, 2, 2}).kernel)
        return FLAC_KERNELS_SSE2;
    return FLAC_KERNELS_REFERENCE;
}

FlacKernelChoice Choose(FlacKernelSet set, const FlacBlockLayout &layout)
{
    FlacKernelChoice choice{nullptr, "reference"};
    if (set == FLAC_KERNELS_AVX2)
        choice = FlacAvx2Kernel(layout);
    if (!choice.kernel && set >= FLAC_KERNELS_SSE2)
        choice = FlacSse2Kernel(layout);
    return choice.kernel ? choice : FlacKernelChoice{nullptr, "reference"};
}

} // namespace

FlacKernelSet FlacBestKernels(void)
{
    static const FlacKernelSet best = FindBestKernels();
    return best;
}

void FlacConvertSamplesWith(FlacKernelSet set, uint8_t *out, const FLAC__int32 *const src[],
                            const FlacBlockLayout &layout, uint32_t frames)
{
    const FlacKernel kernel = Choose(set, layout).kernel;
    const uint32_t done = kernel ? kernel(out, src, layout, frames) : 0;
    if (done == frames)
        return;
    if (done == 0) {
        Reference(out, src, layout, frames);
        return;
    }
    const FLAC__int32 *rest[kMaxChannels];
    for (uint32_t c = 0; c < layout.present && c < kMaxChannels; c++)
        rest[c] = src[c] + done;
    const uint32_t sample_bytes = layout.form == FLAC_FORM_FLOAT ? 4u : layout.form == FLAC_FORM_U8 ? 1u : 2u;
    Reference(out + size_t{done} * layout.channels * sample_bytes, rest, layout, frames - done);
}

void FlacConvertSamples(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout, uint32_t frames)
{
    FlacConvertSamplesWith(FlacBestKernels(), out, src, layout, frames);
}

const char *FlacKernelName(FlacKernelSet set, const FlacBlockLayout &layout)
{
    return Choose(set, layout).name;
}
