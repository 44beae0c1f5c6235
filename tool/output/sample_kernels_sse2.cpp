/*
 * Converts float samples to packed 3-byte integers, eight per pass, with a scalar loop for the
 * remainder. pick_float_to_s24_sse2 accepts a plan or returns null, which sends pick_kernel to its
 * plain loop. An accepted plan gets float_to_s24_choosing, which looks at the buffers on each call
 * and enters the float_to_s24 variant that writes output, MD5 bytes or both. The vector stores run
 * slightly past their data, so the order of stores and the slack behind the buffers both matter.
 */
#include "output/sample_kernels_sse2.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

namespace zevoflac {

#if defined(__SSE2__)

namespace {

// Four 32-bit lanes a, b, c, d as their low 3 bytes each, a's first, in 12
// bytes; 2 bytes past them are written too (the next store's first ones).
inline void store_packed(unsigned char *out, __m128i lanes) {
    // The arguments run from the highest lane down, so this mask keeps lanes a and c, and the next
    // one b and d.
    const __m128i even = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    const __m128i odd = _mm_set_epi32(0xFFFFFF, 0, 0xFFFFFF, 0);
    // Each 64-bit half: its first lane's 3 bytes, then its second lane's 3.
    const __m128i pairs = _mm_or_si128(_mm_and_si128(lanes, even), _mm_srli_epi64(_mm_and_si128(lanes, odd), 8));
    // Each store writes 8 bytes, 6 of them data and 2 zero. The second must follow the first,
    // because it overwrites those zeros with the data of lane c.
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), pairs);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 6), _mm_unpackhi_epi64(pairs, pairs));
}

inline void store_one(unsigned char *out, uint32_t value) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
}

template <bool WithOutput, bool WithMd5>
void float_to_s24(const KernelPlan &plan, const unsigned char *in, size_t count, unsigned char *output,
                  unsigned char *md5) {
    const float scale_one = static_cast<float>(uint32_t{1} << (plan.value_bits - 1));
    const uint32_t right = plan.output_shift < 0 ? static_cast<uint32_t>(-plan.output_shift) : 0;
    const uint32_t left = plan.output_shift > 0 ? static_cast<uint32_t>(plan.output_shift) : 0;
    const __m128 scale = _mm_set1_ps(scale_one);
    const __m128i right_count = _mm_cvtsi32_si128(static_cast<int>(right));
    const __m128i left_count = _mm_cvtsi32_si128(static_cast<int>(left));
    size_t i = 0;
    // A pass fills 24 bytes and spills 2 more. The next pass or the scalar loop overwrites them;
    // when count is a multiple of 8, the last 2 land in the slack past the end.
    for (; i + 8 <= count; i += 8) {
        const float *at = reinterpret_cast<const float *>(in + 4 * i);
        // Unaligned load, so the input needs no 16-byte alignment. The conversion truncates toward
        // zero as the scalar cast below does, so a sample's result does not depend on which loop
        // handles it.
        const __m128i low = _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(at), scale));
        const __m128i high = _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(at + 4), scale));
        if constexpr (WithMd5) {
            store_packed(md5 + 3 * i, low);
            // Has to come after the low half, whose last 2 spilled bytes fall on the first 2
            // written here.
            store_packed(md5 + 3 * i + 12, high);
        }
        if constexpr (WithOutput) {
            store_packed(output + 3 * i, _mm_sll_epi32(_mm_sra_epi32(low, right_count), left_count));
            store_packed(output + 3 * i + 12, _mm_sll_epi32(_mm_sra_epi32(high, right_count), left_count));
        }
    }
    // Up to 7 samples are left: a count of 19 takes two vector passes and leaves 3.
    for (; i < count; ++i) {
        float value;
        std::memcpy(&value, in + 4 * i, sizeof value);
        const int32_t s = static_cast<int32_t>(value * scale_one);
        if constexpr (WithMd5) store_one(md5 + 3 * i, static_cast<uint32_t>(s));
        if constexpr (WithOutput) store_one(output + 3 * i, static_cast<uint32_t>(s >> right) << left);
    }
}

// The choice is made per call because either pointer may be null for a given block; with neither
// target the call does nothing.
void float_to_s24_choosing(const KernelPlan &plan, const unsigned char *in, size_t count, unsigned char *output,
                           unsigned char *md5) {
    const bool with_output = output != nullptr && plan.output_bytes != 0;
    const bool with_md5 = md5 != nullptr && plan.md5_bytes != 0;
    if (with_output && with_md5)
        float_to_s24<true, true>(plan, in, count, output, md5);
    else if (with_output)
        float_to_s24<true, false>(plan, in, count, output, md5);
    else if (with_md5)
        float_to_s24<false, true>(plan, in, count, output, md5);
}

}  // namespace

SampleKernel pick_float_to_s24_sse2(const KernelPlan &plan) {
    const bool output_fits = plan.output_bytes == 0 || plan.output_bytes == 3;
    const bool md5_fits = plan.md5_bytes == 0 || plan.md5_bytes == 3;
    // Past the first three tests each width is 0 or 3, so a sum of 0 means there is nothing to
    // write.
    if (plan.form != SampleFormat::Float32 || !output_fits || !md5_fits || plan.output_bytes + plan.md5_bytes == 0)
        return nullptr;
    return float_to_s24_choosing;
}

#else

SampleKernel pick_float_to_s24_sse2(const KernelPlan &) { return nullptr; }

#endif

}  // namespace zevoflac
