#include "output/sample_form.hpp"

#include <cmath>
#include <cstring>

namespace zevoflac {

namespace {

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

uint32_t whole_bytes(uint32_t bits) { return (bits + 7) / 8; }

void put_le(unsigned char *out, uint32_t value, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

int16_t native_s16(const unsigned char *in) {
    int16_t value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

float native_f32(const unsigned char *in) {
    float value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

// `value` of `from` bits at `to` bits: more bits shift in zeros below, fewer
// keep the top bits (rounding toward minus infinity, as the plugin's 16-bit
// form does).
int32_t rescale(int32_t value, uint32_t from, uint32_t to) {
    if (to >= from) return static_cast<int32_t>(static_cast<uint32_t>(value) << (to - from));
    return value >> (from - to);
}

}  // namespace

std::optional<SampleChoice> parse_sample_choice(const std::string &text) {
    if (text == "own") return SampleChoice::Own;
    if (text == "s16") return SampleChoice::S16;
    if (text == "s24") return SampleChoice::S24;
    if (text == "f32") return SampleChoice::F32;
    return std::nullopt;
}

uint32_t create_flags_for(uint32_t depth, SampleChoice choice) {
    // 8 bits come exactly through the 8-bit form and up to 16 through the
    // 16-bit one (which shifts shallower samples up to full scale); from 17
    // bits on only float carries every bit, and it does so up to 24.
    if (choice == SampleChoice::F32 || depth > 16) return FLAG_FLOAT_SAMPLES;
    return 0;
}

DecodePlan plan_decode(uint32_t depth, uint32_t channels, uint32_t rate, uint32_t channel_mask,
                       SampleChoice choice, SampleFormat form) {
    DecodePlan plan;
    plan.depth = depth;
    plan.form = form;
    plan.exact = depth >= 1 && depth <= 24 &&
                 (form == SampleFormat::Float32 || (form == SampleFormat::Unsigned8 && depth == 8) ||
                  (form == SampleFormat::Signed16 && depth <= 16 && depth != 8));
    plan.output.channels = channels;
    plan.output.rate = rate;
    plan.output.channel_mask = channel_mask;

    const auto integers = [&](uint32_t bits) {
        plan.output.container_bits = whole_bytes(bits) * 8;
        plan.output.valid_bits = bits;
    };
    switch (choice) {
    case SampleChoice::Own:
        if (plan.exact) {
            integers(depth);
        } else {
            plan.output.is_float = true;
            plan.warning = std::to_string(depth) +
                           "-bit samples do not come through the plugin exactly; writing 32-bit float";
        }
        break;
    case SampleChoice::S16: integers(16); break;
    case SampleChoice::S24: integers(24); break;
    case SampleChoice::F32: plan.output.is_float = true; break;
    }
    if (plan.output.is_float) {
        plan.output.container_bits = 32;
        plan.output.valid_bits = 32;
    }
    return plan;
}

SampleConverter::SampleConverter(const DecodePlan &plan) : plan_(plan) {}

size_t SampleConverter::input_bytes_per_frame() const {
    return size_t{plan_.output.channels} * sample_bytes(plan_.form);
}

void SampleConverter::convert(const unsigned char *data, size_t bytes, bool with_output, bool with_md5) {
    const size_t in_width = sample_bytes(plan_.form);
    const size_t count = bytes / in_width;
    const WavSamples &out = plan_.output;
    const uint32_t out_width = out.bytes_per_sample();
    output_.resize(with_output ? count * out_width : 0);
    md5_.clear();

    if (out.is_float && with_output) {
        // Float output is always the plugin's float form.
        if (kBigEndian) {
            for (size_t i = 0; i < count; ++i)
                for (size_t b = 0; b < 4; ++b) output_[i * 4 + b] = data[i * 4 + 3 - b];
        } else {
            std::memcpy(output_.data(), data, count * 4);
        }
    }

    if (plan_.exact && (with_md5 || (with_output && !out.is_float))) {
        // The source's own values first: the 8-bit form's offset undone, the
        // 16-bit form's shift for shallow depths undone, float scaled back by
        // 2^(depth-1), which is exact as every value fits the mantissa.
        samples_.resize(count);
        const uint32_t depth = plan_.depth;
        switch (plan_.form) {
        case SampleFormat::Unsigned8:
            for (size_t i = 0; i < count; ++i) samples_[i] = static_cast<int8_t>(data[i] ^ 0x80);
            break;
        case SampleFormat::Signed16:
            for (size_t i = 0; i < count; ++i) samples_[i] = native_s16(data + 2 * i) >> (16 - depth);
            break;
        case SampleFormat::Float32: {
            const float scale = static_cast<float>(uint32_t{1} << (depth - 1));
            for (size_t i = 0; i < count; ++i) samples_[i] = static_cast<int32_t>(native_f32(data + 4 * i) * scale);
            break;
        }
        }
        if (with_md5) {
            const uint32_t md5_width = whole_bytes(depth);
            md5_.resize(count * md5_width);
            for (size_t i = 0; i < count; ++i)
                put_le(md5_.data() + i * md5_width, static_cast<uint32_t>(samples_[i]), md5_width);
        }
        if (!out.is_float && with_output) {
            const uint32_t container_shift = out.container_bits - out.valid_bits;
            const uint32_t offset = out.container_bits == 8 ? 0x80 : 0; // 8-bit WAV samples are unsigned
            for (size_t i = 0; i < count; ++i) {
                const int32_t value = rescale(samples_[i], depth, out.valid_bits);
                put_le(output_.data() + i * out_width,
                       (static_cast<uint32_t>(value) << container_shift) ^ offset, out_width);
            }
        }
        return;
    }

    if (!plan_.exact && !out.is_float && with_output) {
        // Integers from a float form that rounded: the nearest value below,
        // held inside the range (from 26 bits on full scale reaches 1.0).
        const double scale = std::ldexp(1.0, static_cast<int>(out.valid_bits) - 1);
        for (size_t i = 0; i < count; ++i) {
            const double scaled = std::floor(static_cast<double>(native_f32(data + 4 * i)) * scale);
            const double held = scaled >= scale ? scale - 1 : scaled < -scale ? -scale : scaled;
            put_le(output_.data() + i * out_width, static_cast<uint32_t>(static_cast<int32_t>(held)), out_width);
        }
    }
}

}  // namespace zevoflac
