/*
 * Turns a sample form and two byte widths, known only at run time, into one specialised loop.
 * pick_kernel switches on the form, and two nested switches make the output and MD5 widths
 * template arguments of walk, whose loops call load and store without testing the format per
 * sample. Shifts and scale are not part of that choice: walk reads them from the plan given to
 * each call, so it must be the plan the kernel was picked for. float_to_integers stands apart,
 * working in double and clamping to the range.
 */
#include "output/sample_kernels.hpp"

#include "output/sample_kernels_sse2.hpp"

#include <cmath>
#include <cstring>

namespace zevoflac {

namespace {

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

template <SampleFormat Form>
int32_t load(const unsigned char *in, size_t i, uint32_t form_shift, float scale) {
    if constexpr (Form == SampleFormat::Unsigned8) {
        return static_cast<int8_t>(in[i] ^ 0x80);
    } else if constexpr (Form == SampleFormat::Signed16) {
        int16_t value;
        std::memcpy(&value, in + 2 * i, sizeof value);
        // The shift keeps the sign. With value_bits 12, form_shift is 4 and a stored 0x7FF0
        // becomes 2047.
        return value >> form_shift;
    } else {
        float value;
        std::memcpy(&value, in + 4 * i, sizeof value);
        // The cast drops any fraction toward zero. At 24 bits scale is 8388608, so 0.5 becomes
        // 4194304.
        return static_cast<int32_t>(value * scale);
    }
}

// The low `Bytes` bytes of `value`, little-endian.
template <unsigned Bytes>
void store(unsigned char *out, size_t i, uint32_t value) {
    if constexpr (Bytes == 1) {
        out[i] = static_cast<unsigned char>(value);
    } else if constexpr (Bytes == 2) {
        uint16_t word = static_cast<uint16_t>(value);
        if constexpr (kBigEndian) word = __builtin_bswap16(word);
        std::memcpy(out + 2 * i, &word, sizeof word);
    } else {
        out[3 * i] = static_cast<unsigned char>(value);
        out[3 * i + 1] = static_cast<unsigned char>(value >> 8);
        out[3 * i + 2] = static_cast<unsigned char>(value >> 16);
    }
}

// One loop per combination, so that each is plain enough to vectorise: the
// shifts are taken apart into a right and a left one (one of them 0), which
// vector units do by a count held for the whole loop.
template <SampleFormat Form, unsigned OutputBytes, unsigned Md5Bytes>
void walk(const KernelPlan &plan, const unsigned char *__restrict in, size_t count, unsigned char *__restrict output,
          unsigned char *__restrict md5) {
    // For 16-bit input value_bits must not exceed 16, or this unsigned subtraction wraps to a huge
    // shift count.
    const uint32_t form_shift = Form == SampleFormat::Signed16 ? 16 - plan.value_bits : 0;
    const float scale = static_cast<float>(uint32_t{1} << (plan.value_bits - 1));
    const uint32_t right = plan.output_shift < 0 ? static_cast<uint32_t>(-plan.output_shift) : 0;
    const uint32_t left = plan.output_shift > 0 ? static_cast<uint32_t>(plan.output_shift) : 0;
    // Flipping the top bit moves signed 8-bit values to unsigned ones: -128 (0x80) becomes 0x00
    // and 0 becomes 0x80.
    const uint32_t offset = OutputBytes == 1 ? 0x80 : 0;
    // A width of 0 still instantiates store, which would take its 3-byte branch; these two flags
    // keep that call from running.
    const bool with_output = OutputBytes != 0 && output != nullptr;
    const bool with_md5 = Md5Bytes != 0 && md5 != nullptr;
    if (with_output && with_md5) {
        for (size_t i = 0; i < count; ++i) {
            const int32_t s = load<Form>(in, i, form_shift, scale);
            // The right shift works on the signed value to keep its sign, the left one on the
            // unsigned value so that negative samples shift as plain bits.
            store<OutputBytes>(output, i, (static_cast<uint32_t>(s >> right) << left) ^ offset);
            store<Md5Bytes>(md5, i, static_cast<uint32_t>(s));
        }
    } else if (with_output) {
        for (size_t i = 0; i < count; ++i) {
            const int32_t s = load<Form>(in, i, form_shift, scale);
            store<OutputBytes>(output, i, (static_cast<uint32_t>(s >> right) << left) ^ offset);
        }
    } else if (with_md5) {
        for (size_t i = 0; i < count; ++i) store<Md5Bytes>(md5, i, static_cast<uint32_t>(load<Form>(in, i, form_shift, scale)));
    }
}

template <SampleFormat Form, unsigned OutputBytes>
SampleKernel with_md5_bytes(uint32_t md5_bytes) {
    switch (md5_bytes) {
    case 1: return walk<Form, OutputBytes, 1>;
    case 2: return walk<Form, OutputBytes, 2>;
    case 3: return walk<Form, OutputBytes, 3>;
    default: return walk<Form, OutputBytes, 0>;
    }
}

template <SampleFormat Form>
SampleKernel with_output_bytes(uint32_t output_bytes, uint32_t md5_bytes) {
    switch (output_bytes) {
    case 1: return with_md5_bytes<Form, 1>(md5_bytes);
    case 2: return with_md5_bytes<Form, 2>(md5_bytes);
    case 3: return with_md5_bytes<Form, 3>(md5_bytes);
    default: return with_md5_bytes<Form, 0>(md5_bytes);
    }
}

}  // namespace

SampleKernel pick_kernel(const KernelPlan &plan) {
    switch (plan.form) {
    case SampleFormat::Unsigned8: return with_output_bytes<SampleFormat::Unsigned8>(plan.output_bytes, plan.md5_bytes);
    case SampleFormat::Signed16: return with_output_bytes<SampleFormat::Signed16>(plan.output_bytes, plan.md5_bytes);
    case SampleFormat::Float32: break;
    }
    // Null means the plan is not one for the SSE2 loop, and the plain float loop takes it.
    if (const SampleKernel packed = pick_float_to_s24_sse2(plan)) return packed;
    return with_output_bytes<SampleFormat::Float32>(plan.output_bytes, plan.md5_bytes);
}

void float_to_integers(const unsigned char *in, size_t count, uint32_t bits, uint32_t bytes, unsigned char *output) {
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    for (size_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, in + 4 * i, sizeof value);
        // Double holds the product of a float and a power of two exactly here, so floor sees the
        // true value.
        const double scaled = std::floor(static_cast<double>(value) * scale);
        // At 32 bits scale is 2147483648; an input of 1.0 reaches it and is held to 2147483647,
        // which the int32_t cast below can represent.
        const double held = scaled >= scale ? scale - 1 : scaled < -scale ? -scale : scaled;
        const uint32_t integer = static_cast<uint32_t>(static_cast<int32_t>(held));
        for (uint32_t b = 0; b < bytes; ++b) output[i * bytes + b] = static_cast<unsigned char>(integer >> (8 * b));
    }
}

}  // namespace zevoflac
