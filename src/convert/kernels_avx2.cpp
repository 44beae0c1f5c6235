// The AVX2 loops, for x86-64 processors that have it: eight or sixteen frames
// at a time, 256 bits to a register. Only these functions are built for AVX2
// (the target attribute), so the rest of the plugin runs on any x86-64; they
// are called only once the processor has been found to have it
// (FlacBestKernels). Most AVX2 operations work within each 128-bit half of a
// register, so a half holds four frames, as an SSE2 register does, and the
// halves are put in memory order just before they are stored. The 8-bit form
// has no loops here and uses SSE2's.
#include "convert/kernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#define ZEVOFLAC_AVX2 __attribute__((target("avx2")))

namespace {

ZEVOFLAC_AVX2 inline __m256i Load(const FLAC__int32 *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

ZEVOFLAC_AVX2 inline void Store(uint8_t *p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

ZEVOFLAC_AVX2 inline void Store(uint8_t *p, __m256 v)
{
    _mm256_storeu_ps(reinterpret_cast<float *>(p), v);
}

// As in the SSE2 loops: the output sample is the low 16 bits of each lane.
enum class Shift { None, Right, Left };

template <Shift S>
ZEVOFLAC_AVX2 inline __m256i Narrow(__m256i x, __m128i count)
{
    if (S == Shift::Right)
        return _mm256_sra_epi32(x, count);
    if (S == Shift::Left)
        return _mm256_sll_epi32(x, count);
    (void)count;
    return x;
}

ZEVOFLAC_AVX2 __m128i ShiftCount(uint32_t depth)
{
    return _mm_cvtsi32_si128(static_cast<int>(depth > 16 ? depth - 16 : 16 - depth));
}

template <Shift S>
ZEVOFLAC_AVX2 inline __m256i Pair16(__m256i first, __m256i second, __m128i count)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    return _mm256_or_si256(_mm256_and_si256(Narrow<S>(first, count), low),
                           _mm256_slli_epi32(Narrow<S>(second, count), 16));
}

ZEVOFLAC_AVX2 inline __m256 ToFloat(__m256i x, __m256 scale)
{
    return _mm256_mul_ps(_mm256_cvtepi32_ps(x), scale);
}

ZEVOFLAC_AVX2 __m256 FloatScale(uint32_t depth)
{
    return _mm256_set1_ps(1.0f / static_cast<float>(uint64_t{1} << (depth - 1)));
}

// The low halves of two registers, then their high halves.
ZEVOFLAC_AVX2 inline __m256 Lows(__m256 a, __m256 b)
{
    return _mm256_permute2f128_ps(a, b, 0x20);
}

ZEVOFLAC_AVX2 inline __m256 Highs(__m256 a, __m256 b)
{
    return _mm256_permute2f128_ps(a, b, 0x31);
}

template <Shift S>
ZEVOFLAC_AVX2 uint32_t MonoS16(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout,
                               uint32_t frames)
{
    const __m128i count = ShiftCount(layout.depth);
    const FLAC__int32 *in = src[0];
    const uint32_t whole = frames & ~15u;
    for (uint32_t i = 0; i < whole; i += 16, out += 32) {
        // Sign-extended from the low 16 bits, so that the signed pack never
        // clips; the pack works per half, and the permutation restores order.
        const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(Narrow<S>(Load(in + i), count), 16), 16);
        const __m256i b = _mm256_srai_epi32(_mm256_slli_epi32(Narrow<S>(Load(in + i + 8), count), 16), 16);
        Store(out, _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    return whole;
}

// Each 32-bit lane one frame: the two channels' samples are lanes of their
// own, so nothing crosses a half.
template <Shift S>
ZEVOFLAC_AVX2 uint32_t StereoS16(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout,
                                 uint32_t frames)
{
    const __m128i count = ShiftCount(layout.depth);
    const FLAC__int32 *left = src[0], *right = src[1];
    const uint32_t whole = frames & ~15u;
    for (uint32_t i = 0; i < whole; i += 16, out += 64) {
        Store(out, Pair16<S>(Load(left + i), Load(right + i), count));
        Store(out + 32, Pair16<S>(Load(left + i + 8), Load(right + i + 8), count));
    }
    return whole;
}

// 5.1 as in SSE2's Interleave3, each half on its own four frames, then the
// six halves in memory order: frames 0 to 3 are the low halves of o0 o1 o2,
// frames 4 to 7 the high halves.
template <Shift S>
ZEVOFLAC_AVX2 uint32_t SixS16(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout,
                              uint32_t frames)
{
    const __m128i count = ShiftCount(layout.depth);
    const FLAC__int32 *c0 = src[0], *c1 = src[1], *c2 = src[2], *c3 = src[3], *c4 = src[4], *c5 = src[5];
    const uint32_t whole = frames & ~7u;
    for (uint32_t i = 0; i < whole; i += 8, out += 96) {
        const __m256i a = Pair16<S>(Load(c0 + i), Load(c1 + i), count);
        const __m256i b = Pair16<S>(Load(c2 + i), Load(c3 + i), count);
        const __m256i c = Pair16<S>(Load(c4 + i), Load(c5 + i), count);
        const __m256 ab_lo = _mm256_castsi256_ps(_mm256_unpacklo_epi32(a, b)); // a0 b0 a1 b1
        const __m256 ab_hi = _mm256_castsi256_ps(_mm256_unpackhi_epi32(a, b)); // a2 b2 a3 b3
        const __m256 bc_lo = _mm256_castsi256_ps(_mm256_unpacklo_epi32(b, c)); // b0 c0 b1 c1
        const __m256 bc_hi = _mm256_castsi256_ps(_mm256_unpackhi_epi32(b, c)); // b2 c2 b3 c3
        const __m256 ca_lo = _mm256_castsi256_ps(_mm256_unpacklo_epi32(c, a)); // c0 a0 c1 a1
        const __m256 ca_hi = _mm256_castsi256_ps(_mm256_unpackhi_epi32(c, a)); // c2 a2 c3 a3
        const __m256 o0 = _mm256_shuffle_ps(ab_lo, ca_lo, _MM_SHUFFLE(3, 0, 1, 0)); // a0 b0 c0 a1
        const __m256 o1 = _mm256_shuffle_ps(bc_lo, ab_hi, _MM_SHUFFLE(1, 0, 3, 2)); // b1 c1 a2 b2
        const __m256 o2 = _mm256_shuffle_ps(ca_hi, bc_hi, _MM_SHUFFLE(3, 2, 3, 0)); // c2 a3 b3 c3
        Store(out, Lows(o0, o1));
        Store(out + 32, _mm256_permute2f128_ps(o2, o0, 0x30)); // o2's low half, o0's high half
        Store(out + 64, Highs(o1, o2));
    }
    return whole;
}

ZEVOFLAC_AVX2 uint32_t MonoFloat(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout,
                                 uint32_t frames)
{
    const __m256 scale = FloatScale(layout.depth);
    const FLAC__int32 *in = src[0];
    const uint32_t whole = frames & ~15u;
    for (uint32_t i = 0; i < whole; i += 16, out += 64) {
        Store(out, ToFloat(Load(in + i), scale));
        Store(out + 32, ToFloat(Load(in + i + 8), scale));
    }
    return whole;
}

ZEVOFLAC_AVX2 uint32_t StereoFloat(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout,
                                   uint32_t frames)
{
    const __m256 scale = FloatScale(layout.depth);
    const FLAC__int32 *left = src[0], *right = src[1];
    const uint32_t whole = frames & ~7u;
    for (uint32_t i = 0; i < whole; i += 8, out += 64) {
        const __m256 l = ToFloat(Load(left + i), scale);
        const __m256 r = ToFloat(Load(right + i), scale);
        const __m256 lo = _mm256_unpacklo_ps(l, r); // frames 0 1 | 4 5
        const __m256 hi = _mm256_unpackhi_ps(l, r); // frames 2 3 | 6 7
        Store(out, Lows(lo, hi));
        Store(out + 32, Highs(lo, hi));
    }
    return whole;
}

// 5.1 in float as in SSE2's loop, each half on its own four frames.
ZEVOFLAC_AVX2 uint32_t SixFloat(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout,
                                uint32_t frames)
{
    const __m256 scale = FloatScale(layout.depth);
    const FLAC__int32 *s0 = src[0], *s1 = src[1], *s2 = src[2], *s3 = src[3], *s4 = src[4], *s5 = src[5];
    const uint32_t whole = frames & ~7u;
    for (uint32_t i = 0; i < whole; i += 8, out += 192) {
        const __m256 c0 = ToFloat(Load(s0 + i), scale), c1 = ToFloat(Load(s1 + i), scale);
        const __m256 c2 = ToFloat(Load(s2 + i), scale), c3 = ToFloat(Load(s3 + i), scale);
        const __m256 c4 = ToFloat(Load(s4 + i), scale), c5 = ToFloat(Load(s5 + i), scale);
        const __m256d p01_lo = _mm256_castps_pd(_mm256_unpacklo_ps(c0, c1)); // frames 0 1 | 4 5
        const __m256d p01_hi = _mm256_castps_pd(_mm256_unpackhi_ps(c0, c1)); // frames 2 3 | 6 7
        const __m256d p23_lo = _mm256_castps_pd(_mm256_unpacklo_ps(c2, c3));
        const __m256d p23_hi = _mm256_castps_pd(_mm256_unpackhi_ps(c2, c3));
        const __m256d p45_lo = _mm256_castps_pd(_mm256_unpacklo_ps(c4, c5));
        const __m256d p45_hi = _mm256_castps_pd(_mm256_unpackhi_ps(c4, c5));
        // Per half: p01[0] p23[0] | p45[0] p01[1] | p23[1] p45[1], and the
        // same for the next two frames.
        const __m256 o0 = _mm256_castpd_ps(_mm256_unpacklo_pd(p01_lo, p23_lo));
        const __m256 o1 = _mm256_castpd_ps(_mm256_blend_pd(p45_lo, p01_lo, 0xA));
        const __m256 o2 = _mm256_castpd_ps(_mm256_unpackhi_pd(p23_lo, p45_lo));
        const __m256 o3 = _mm256_castpd_ps(_mm256_unpacklo_pd(p01_hi, p23_hi));
        const __m256 o4 = _mm256_castpd_ps(_mm256_blend_pd(p45_hi, p01_hi, 0xA));
        const __m256 o5 = _mm256_castpd_ps(_mm256_unpackhi_pd(p23_hi, p45_hi));
        Store(out, Lows(o0, o1));
        Store(out + 32, Lows(o2, o3));
        Store(out + 64, Lows(o4, o5));
        Store(out + 96, Highs(o0, o1));
        Store(out + 128, Highs(o2, o3));
        Store(out + 160, Highs(o4, o5));
    }
    return whole;
}

} // namespace

FlacKernelChoice FlacAvx2Kernel(const FlacBlockLayout &layout)
{
    if (layout.present != layout.channels)
        return {nullptr, "reference"};
    const uint32_t channels = layout.channels;
    if (layout.form == FLAC_FORM_FLOAT) {
        if (channels == 1)
            return {MonoFloat, "avx2 mono float"};
        if (channels == 2)
            return {StereoFloat, "avx2 stereo float"};
        if (channels == 6)
            return {SixFloat, "avx2 5.1 float"};
    } else if (layout.form == FLAC_FORM_S16) {
        const bool plain = layout.depth == 16, deeper = layout.depth > 16;
        if (channels == 1)
            return plain    ? FlacKernelChoice{MonoS16<Shift::None>, "avx2 mono 16-bit"}
                   : deeper ? FlacKernelChoice{MonoS16<Shift::Right>, "avx2 mono 16-bit from deeper"}
                            : FlacKernelChoice{MonoS16<Shift::Left>, "avx2 mono 16-bit from shallower"};
        if (channels == 2)
            return plain    ? FlacKernelChoice{StereoS16<Shift::None>, "avx2 stereo 16-bit"}
                   : deeper ? FlacKernelChoice{StereoS16<Shift::Right>, "avx2 stereo 16-bit from deeper"}
                            : FlacKernelChoice{StereoS16<Shift::Left>, "avx2 stereo 16-bit from shallower"};
        if (channels == 6)
            return plain    ? FlacKernelChoice{SixS16<Shift::None>, "avx2 5.1 16-bit"}
                   : deeper ? FlacKernelChoice{SixS16<Shift::Right>, "avx2 5.1 16-bit from deeper"}
                            : FlacKernelChoice{SixS16<Shift::Left>, "avx2 5.1 16-bit from shallower"};
    }
    return {nullptr, "reference"};
}

#else // not an x86 target

FlacKernelChoice FlacAvx2Kernel(const FlacBlockLayout &)
{
    return {nullptr, "reference"};
}

#endif
