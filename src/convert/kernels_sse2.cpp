// The SSE2 loops, for every x86-64 processor: four or eight frames at a time
// (sixteen for mono 8-bit), 128 bits to a register.
#include "convert/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

inline __m128i Load(const FLAC__int32 *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline void Store(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

inline void Store(uint8_t *p, __m128 v)
{
    _mm_storeu_ps(reinterpret_cast<float *>(p), v);
}

// How a sample reaches 16 bits: as it is (depth 16), shifted right (deeper) or
// left (shallower). The output sample is the low 16 bits of each 32-bit lane.
enum class Shift { None, Right, Left };

template <Shift S>
inline __m128i Narrow(__m128i x, __m128i count)
{
    if (S == Shift::Right)
        return _mm_sra_epi32(x, count);
    if (S == Shift::Left)
        return _mm_sll_epi32(x, count);
    (void)count;
    return x;
}

__m128i ShiftCount(uint32_t depth)
{
    return _mm_cvtsi32_si128(static_cast<int>(depth > 16 ? depth - 16 : 16 - depth));
}

// Two channels' 16-bit samples side by side in each 32-bit lane: the first
// channel's in the low half, which comes first in memory.
template <Shift S>
inline __m128i Pair16(__m128i first, __m128i second, __m128i count)
{
    const __m128i low = _mm_set1_epi32(0xFFFF);
    return _mm_or_si128(_mm_and_si128(Narrow<S>(first, count), low), _mm_slli_epi32(Narrow<S>(second, count), 16));
}

// Eight 16-bit samples from the low halves of two vectors' lanes: each lane is
// sign-extended from its low 16 bits first, so the signed pack never clips.
inline __m128i Pack16(__m128i a, __m128i b)
{
    a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
    b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
    return _mm_packs_epi32(a, b);
}

inline __m128 ToFloat(__m128i x, __m128 scale)
{
    return _mm_mul_ps(_mm_cvtepi32_ps(x), scale);
}

__m128 FloatScale(uint32_t depth)
{
    return _mm_set1_ps(1.0f / static_cast<float>(uint64_t{1} << (depth - 1)));
}

template <Shift S>
uint32_t MonoS16(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout, uint32_t frames)
{
    const __m128i count = ShiftCount(layout.depth);
    const FLAC__int32 *in = src[0];
    const uint32_t whole = frames & ~7u;
    for (uint32_t i = 0; i < whole; i += 8, out += 16)
        Store(out, Pack16(Narrow<S>(Load(in + i), count), Narrow<S>(Load(in + i + 4), count)));
    return whole;
}

template <Shift S>
uint32_t StereoS16(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout, uint32_t frames)
{
    const __m128i count = ShiftCount(layout.depth);
    const FLAC__int32 *left = src[0], *right = src[1];
    const uint32_t whole = frames & ~7u;
    for (uint32_t i = 0; i < whole; i += 8, out += 32) {
        Store(out, Pair16<S>(Load(left + i), Load(right + i), count));
        Store(out + 16, Pair16<S>(Load(left + i + 4), Load(right + i + 4), count));
    }
    return whole;
}

// 5.1: the channel pairs as 32-bit lanes a, b, c, each holding four frames;
// frame f is a[f] b[f] c[f], so the twelve lanes go out as
// a0 b0 c0 a1 | b1 c1 a2 b2 | c2 a3 b3 c3.
inline void Interleave3(uint8_t *out, __m128i a, __m128i b, __m128i c)
{
    const __m128 ab_lo = _mm_castsi128_ps(_mm_unpacklo_epi32(a, b)); // a0 b0 a1 b1
    const __m128 ab_hi = _mm_castsi128_ps(_mm_unpackhi_epi32(a, b)); // a2 b2 a3 b3
    const __m128 bc_lo = _mm_castsi128_ps(_mm_unpacklo_epi32(b, c)); // b0 c0 b1 c1
    const __m128 bc_hi = _mm_castsi128_ps(_mm_unpackhi_epi32(b, c)); // b2 c2 b3 c3
    const __m128 ca_lo = _mm_castsi128_ps(_mm_unpacklo_epi32(c, a)); // c0 a0 c1 a1
    const __m128 ca_hi = _mm_castsi128_ps(_mm_unpackhi_epi32(c, a)); // c2 a2 c3 a3
    Store(out, _mm_shuffle_ps(ab_lo, ca_lo, _MM_SHUFFLE(3, 0, 1, 0)));      // a0 b0 c0 a1
    Store(out + 16, _mm_shuffle_ps(bc_lo, ab_hi, _MM_SHUFFLE(1, 0, 3, 2))); // b1 c1 a2 b2
    Store(out + 32, _mm_shuffle_ps(ca_hi, bc_hi, _MM_SHUFFLE(3, 2, 3, 0))); // c2 a3 b3 c3
}

template <Shift S>
uint32_t SixS16(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout, uint32_t frames)
{
    const __m128i count = ShiftCount(layout.depth);
    // Held apart from src, which the stores could otherwise be taken to change.
    const FLAC__int32 *c0 = src[0], *c1 = src[1], *c2 = src[2], *c3 = src[3], *c4 = src[4], *c5 = src[5];
    const uint32_t whole = frames & ~3u;
    for (uint32_t i = 0; i < whole; i += 4, out += 48) {
        Interleave3(out, Pair16<S>(Load(c0 + i), Load(c1 + i), count), Pair16<S>(Load(c2 + i), Load(c3 + i), count),
                    Pair16<S>(Load(c4 + i), Load(c5 + i), count));
    }
    return whole;
}

uint32_t MonoFloat(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout, uint32_t frames)
{
    const __m128 scale = FloatScale(layout.depth);
    const FLAC__int32 *in = src[0];
    const uint32_t whole = frames & ~7u;
    for (uint32_t i = 0; i < whole; i += 8, out += 32) {
        Store(out, ToFloat(Load(in + i), scale));
        Store(out + 16, ToFloat(Load(in + i + 4), scale));
    }
    return whole;
}

uint32_t StereoFloat(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout, uint32_t frames)
{
    const __m128 scale = FloatScale(layout.depth);
    const FLAC__int32 *left = src[0], *right = src[1];
    const uint32_t whole = frames & ~3u;
    for (uint32_t i = 0; i < whole; i += 4, out += 32) {
        const __m128 l = ToFloat(Load(left + i), scale);
        const __m128 r = ToFloat(Load(right + i), scale);
        Store(out, _mm_unpacklo_ps(l, r));
        Store(out + 16, _mm_unpackhi_ps(l, r));
    }
    return whole;
}

// 5.1 in float: interleaving a channel pair gives two frames' pairs per
// vector (p[f] the pair of frame f); frame f is p01[f] p23[f] p45[f].
uint32_t SixFloat(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &layout, uint32_t frames)
{
    const __m128 scale = FloatScale(layout.depth);
    const FLAC__int32 *s0 = src[0], *s1 = src[1], *s2 = src[2], *s3 = src[3], *s4 = src[4], *s5 = src[5];
    const uint32_t whole = frames & ~3u;
    for (uint32_t i = 0; i < whole; i += 4, out += 96) {
        const __m128 c0 = ToFloat(Load(s0 + i), scale), c1 = ToFloat(Load(s1 + i), scale);
        const __m128 c2 = ToFloat(Load(s2 + i), scale), c3 = ToFloat(Load(s3 + i), scale);
        const __m128 c4 = ToFloat(Load(s4 + i), scale), c5 = ToFloat(Load(s5 + i), scale);
        const __m128 p01_lo = _mm_unpacklo_ps(c0, c1), p01_hi = _mm_unpackhi_ps(c0, c1); // frames 0 1 | 2 3
        const __m128 p23_lo = _mm_unpacklo_ps(c2, c3), p23_hi = _mm_unpackhi_ps(c2, c3);
        const __m128 p45_lo = _mm_unpacklo_ps(c4, c5), p45_hi = _mm_unpackhi_ps(c4, c5);
        Store(out, _mm_movelh_ps(p01_lo, p23_lo));                                // p01[0] p23[0]
        Store(out + 16, _mm_shuffle_ps(p45_lo, p01_lo, _MM_SHUFFLE(3, 2, 1, 0))); // p45[0] p01[1]
        Store(out + 32, _mm_movehl_ps(p45_lo, p23_lo));                           // p23[1] p45[1]
        Store(out + 48, _mm_movelh_ps(p01_hi, p23_hi));                           // p01[2] p23[2]
        Store(out + 64, _mm_shuffle_ps(p45_hi, p01_hi, _MM_SHUFFLE(3, 2, 1, 0))); // p45[2] p01[3]
        Store(out + 80, _mm_movehl_ps(p45_hi, p23_hi));                           // p23[3] p45[3]
    }
    return whole;
}

// 8-bit: each sample's low byte, the top bit inverted. Lanes are masked to
// their low byte before the packs, so that neither pack clips.
uint32_t MonoU8(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &, uint32_t frames)
{
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const FLAC__int32 *in = src[0];
    const uint32_t whole = frames & ~15u;
    for (uint32_t i = 0; i < whole; i += 16, out += 16) {
        const __m128i a = _mm_packs_epi32(_mm_and_si128(Load(in + i), low), _mm_and_si128(Load(in + i + 4), low));
        const __m128i b = _mm_packs_epi32(_mm_and_si128(Load(in + i + 8), low), _mm_and_si128(Load(in + i + 12), low));
        Store(out, _mm_xor_si128(_mm_packus_epi16(a, b), flip));
    }
    return whole;
}

uint32_t StereoU8(uint8_t *out, const FLAC__int32 *const src[], const FlacBlockLayout &, uint32_t frames)
{
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const FLAC__int32 *left = src[0], *right = src[1];
    const uint32_t whole = frames & ~7u;
    for (uint32_t i = 0; i < whole; i += 8, out += 16) {
        // Each 32-bit lane holds one frame as two 16-bit halves, left then right.
        const __m128i a = _mm_or_si128(_mm_and_si128(Load(left + i), low),
                                       _mm_slli_epi32(_mm_and_si128(Load(right + i), low), 16));
        const __m128i b = _mm_or_si128(_mm_and_si128(Load(left + i + 4), low),
                                       _mm_slli_epi32(_mm_and_si128(Load(right + i + 4), low), 16));
        Store(out, _mm_xor_si128(_mm_packus_epi16(a, b), flip));
    }
    return whole;
}

} // namespace

FlacKernelChoice FlacSse2Kernel(const FlacBlockLayout &layout)
{
    if (layout.present != layout.channels)
        return {nullptr, "reference"};
    const uint32_t channels = layout.channels;
    if (layout.form == FLAC_FORM_FLOAT) {
        if (channels == 1)
            return {MonoFloat, "sse2 mono float"};
        if (channels == 2)
            return {StereoFloat, "sse2 stereo float"};
        if (channels == 6)
            return {SixFloat, "sse2 5.1 float"};
    } else if (layout.form == FLAC_FORM_U8) {
        if (channels == 1)
            return {MonoU8, "sse2 mono 8-bit"};
        if (channels == 2)
            return {StereoU8, "sse2 stereo 8-bit"};
    } else if (layout.depth == 16) {
        if (channels == 1)
            return {MonoS16<Shift::None>, "sse2 mono 16-bit"};
        if (channels == 2)
            return {StereoS16<Shift::None>, "sse2 stereo 16-bit"};
        if (channels == 6)
            return {SixS16<Shift::None>, "sse2 5.1 16-bit"};
    } else if (layout.depth > 16) {
        if (channels == 1)
            return {MonoS16<Shift::Right>, "sse2 mono 16-bit from deeper"};
        if (channels == 2)
            return {StereoS16<Shift::Right>, "sse2 stereo 16-bit from deeper"};
        if (channels == 6)
            return {SixS16<Shift::Right>, "sse2 5.1 16-bit from deeper"};
    } else {
        if (channels == 1)
            return {MonoS16<Shift::Left>, "sse2 mono 16-bit from shallower"};
        if (channels == 2)
            return {StereoS16<Shift::Left>, "sse2 stereo 16-bit from shallower"};
        if (channels == 6)
            return {SixS16<Shift::Left>, "sse2 5.1 16-bit from shallower"};
    }
    return {nullptr, "reference"};
}

#else // no SSE2 on this target

FlacKernelChoice FlacSse2Kernel(const FlacBlockLayout &)
{
    return {nullptr, "reference"};
}

#endif
