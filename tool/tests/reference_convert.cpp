#include "reference_convert.hpp"

#include <cmath>
#include <cstring>

namespace zevoflac::test {

namespace {

void put_le(unsigned char *out, uint32_t value, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// `value` of `from` bits at `to` bits: more bits shift in zeros below, fewer
// keep the top bits (rounding toward minus infinity, as the plugin's 16-bit
// form does).
int32_t rescale(int32_t value, uint32_t from, uint32_t to) {
    if (to >= from) return static_cast<int32_t>(static_cast<uint32_t>(value) << (to - from));
    return value >> (from - to);
}

}  // namespace

ReferenceBlock reference_convert(const DecodePlan &plan, const unsigned char *data, size_t bytes) {
    const size_t count = bytes / sample_bytes(plan.form);
    const WavSamples &out = plan.output;
    const uint32_t out_width = out.bytes_per_sample();
    ReferenceBlock block;
    block.output.resize(count * out_width);

    if (out.is_float) {
        for (size_t i = 0; i < count; ++i) {
            float value;
            std::memcpy(&value, data + 4 * i, 4);
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            put_le(block.output.data() + 4 * i, bits, 4);
        }
    }
    // The form's values: the source's own where the plan is exact; the top
    // 16 bits of a deeper source in the 16-bit form.
    std::vector<int32_t> samples(count);
    uint32_t depth = plan.depth;
    switch (plan.form) {
    case SampleFormat::Unsigned8:
        for (size_t i = 0; i < count; ++i) samples[i] = static_cast<int8_t>(data[i] ^ 0x80);
        break;
    case SampleFormat::Signed16:
        if (depth > 16) depth = 16;
        for (size_t i = 0; i < count; ++i) {
            int16_t value;
            std::memcpy(&value, data + 2 * i, 2);
            samples[i] = value >> (16 - depth);
        }
        break;
    case SampleFormat::Float32: {
        const float scale = static_cast<float>(uint32_t{1} << (depth - 1));
        for (size_t i = 0; i < count; ++i) {
            float value;
            std::memcpy(&value, data + 4 * i, 4);
            samples[i] = static_cast<int32_t>(value * scale);
        }
        break;
    }
    }
    if (plan.exact) {
        const uint32_t md5_width = (depth + 7) / 8;
        block.md5.resize(count * md5_width);
        for (size_t i = 0; i < count; ++i)
            put_le(block.md5.data() + i * md5_width, static_cast<uint32_t>(samples[i]), md5_width);
    }
    if (out.is_float) return block;
    if (plan.exact || plan.form != SampleFormat::Float32) {
        const uint32_t container_shift = out.container_bits - out.valid_bits;
        const uint32_t offset = out.container_bits == 8 ? 0x80 : 0; // 8-bit WAV samples are unsigned
        for (size_t i = 0; i < count; ++i) {
            const int32_t value = rescale(samples[i], depth, out.valid_bits);
            put_le(block.output.data() + i * out_width, (static_cast<uint32_t>(value) << container_shift) ^ offset,
                   out_width);
        }
        return block;
    }
    // Integers from a float form that rounded: the nearest value below,
    // held inside the range (from 26 bits on full scale reaches 1.0).
    const double scale = std::ldexp(1.0, static_cast<int>(out.valid_bits) - 1);
    for (size_t i = 0; i < count; ++i) {
        float value;
        std::memcpy(&value, data + 4 * i, 4);
        const double scaled = std::floor(static_cast<double>(value) * scale);
        const double held = scaled >= scale ? scale - 1 : scaled < -scale ? -scale : scaled;
        put_le(block.output.data() + i * out_width, static_cast<uint32_t>(static_cast<int32_t>(held)), out_width);
    }
    return block;
}

}  // namespace zevoflac::test
