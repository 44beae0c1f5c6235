/*
 * Settles how decoded samples become file samples and MD5 input. The user's choice and the source
 * depth fix the stream flags; the form the stream then delivers goes into a plan, and a converter
 * built from that plan decides once which bytes need work. Each convert() call returns pointers
 * either into the caller's block or into two reused buffers, so a second call overwrites the first
 * one's result.
 */
#include "output/sample_form.hpp"

#include <algorithm>
#include <cstring>

namespace zevoflac {

namespace {

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

// Rounds up: 20 bits take 3 bytes, 16 take 2.
uint32_t whole_bytes(uint32_t bits) { return (bits + 7) / 8; }

}  // namespace

std::optional<SampleChoice> parse_sample_choice(const std::string &text) {
    if (text == "own") return SampleChoice::Own;
    if (text == "s16") return SampleChoice::S16;
    if (text == "s24") return SampleChoice::S24;
    if (text == "f32") return SampleChoice::F32;
    return std::nullopt;
}

uint32_t create_flags_for(std::optional<uint32_t> depth, SampleChoice choice) {
    // 8 bits come exactly through the 8-bit form and up to 16 through the
    // 16-bit one (which shifts shallower samples up to full scale); from 17
    // bits on only float carries every bit, and it does so up to 24.
    if (choice == SampleChoice::F32 || !depth) return FLAG_FLOAT_SAMPLES;
    // Has to follow the test above, which rules out an empty depth. For s16, a 24-bit source still
    // goes through float, while a 32-bit one gets the 16-bit form.
    if (choice == SampleChoice::S16 && *depth > 24) return 0;
    return *depth > 16 ? FLAG_FLOAT_SAMPLES : 0;
}

DecodePlan plan_decode(uint32_t depth, uint32_t channels, uint32_t rate, uint32_t channel_mask,
                       SampleChoice choice, SampleFormat form) {
    DecodePlan plan;
    plan.depth = depth;
    plan.form = form;
    // A 12-bit source is exact in the 16-bit form and a 24-bit one in float. 8 bits count as exact
    // in the 8-bit form or float, but not in the 16-bit form.
    plan.exact = depth >= 1 && depth <= 24 &&
                 (form == SampleFormat::Float32 || (form == SampleFormat::Unsigned8 && depth == 8) ||
                  (form == SampleFormat::Signed16 && depth <= 16 && depth != 8));
    plan.output.channels = channels;
    plan.output.rate = rate;
    plan.output.channel_mask = channel_mask;

    // The container is the depth rounded up to whole bytes: 20 valid bits sit in a 24-bit
    // container.
    const auto integers = [&](uint32_t bits) {
        plan.output.container_bits = whole_bytes(bits) * 8;
        plan.output.valid_bits = bits;
    };
    switch (choice) {
    case SampleChoice::Own:
        if (plan.exact) {
            integers(depth);
        } else if (form == SampleFormat::Float32) {
            plan.output.is_float = true;
            plan.warning = std::to_string(depth) +
                           "-bit samples do not come through the plugin exactly; writing 32-bit float";
        } else {
            integers(16);
            plan.warning = std::to_string(depth) +
                           "-bit samples do not come through the plugin exactly; writing their top 16 bits";
        }
        break;
    case SampleChoice::S16: integers(16); break;
    case SampleChoice::S24: integers(24); break;
    case SampleChoice::F32: plan.output.is_float = form == SampleFormat::Float32; break;
    }
    if (plan.output.is_float) {
        plan.output.container_bits = 32;
        plan.output.valid_bits = 32;
    }
    return plan;
}

// Growing discards the old contents and invalidates pointers handed out earlier, so a caller must
// fill the buffer afresh each time.
unsigned char *SampleConverter::Buffer::room(size_t size) {
    if (size > capacity) {
        bytes.reset(new unsigned char[size]);
        capacity = size;
    }
    return bytes.get();
}

SampleConverter::SampleConverter(const DecodePlan &plan) : plan_(plan) {
    const WavSamples &out = plan_.output;
    KernelPlan &k = kernel_plan_;
    k.form = plan_.form;
    // The bits of the values the form gives back: the 16-bit form holds the
    // top 16 of a deeper source.
    k.value_bits = plan_.form == SampleFormat::Unsigned8  ? 8
                   : plan_.form == SampleFormat::Signed16 ? std::clamp<uint32_t>(plan_.depth, 1, 16)
                                                          : std::clamp<uint32_t>(plan_.depth, 1, 32);
    if (out.is_float) {
        output_is_input_ = !kBigEndian; // float output is always the plugin's float form
    } else if (plan_.form == SampleFormat::Float32 && !plan_.exact) {
        // Reached for integer output from a float source beyond 24 bits, such as s24 from 32 bits.
        // convert() then uses float_to_integers() instead of the kernel.
        rounded_integers_ = true;
    } else {
        k.output_bytes = out.bytes_per_sample();
        // Positive shifts scale up and negative ones drop low bits: 20-bit values in a 24-bit
        // container give 4, 24-bit values written as s16 give -8.
        k.output_shift = static_cast<int32_t>(out.container_bits) - static_cast<int32_t>(k.value_bits);
        // An integer form written at its own width is already the output:
        // the 16-bit form holds the value at full scale, the 8-bit one is
        // offset as WAV's 8-bit samples are.
        output_is_input_ = plan_.form != SampleFormat::Float32 && k.output_bytes == sample_bytes(plan_.form) &&
                           (!kBigEndian || k.output_bytes == 1);
    }
    if (plan_.exact) {
        k.md5_bytes = whole_bytes(plan_.depth);
        md5_is_input_ = !kBigEndian && plan_.form == SampleFormat::Signed16 && plan_.depth == 16;
        // One buffer can serve both uses only if width and scale agree: 24 bits written as s24
        // qualify, 20 bits do not, being shifted by 4. Single bytes are excluded because WAV
        // stores them offset while the MD5 covers signed values. This reads output_bytes before it
        // may be zeroed below.
        md5_is_output_ = !output_is_input_ && k.output_bytes == k.md5_bytes && k.output_shift == 0 && k.md5_bytes != 1;
    }
    // In both cases convert() passes the kernel a null output, so the kernel is picked without
    // one.
    if (output_is_input_ || rounded_integers_) k.output_bytes = 0;
    kernel_ = pick_kernel(k);
}

size_t SampleConverter::input_bytes_per_frame() const {
    return size_t{plan_.output.channels} * sample_bytes(plan_.form);
}

ConvertedBlock SampleConverter::convert(const unsigned char *data, size_t bytes, bool with_output, bool with_md5) {
    // Counts single samples over all channels, not frames.
    const size_t count = bytes / sample_bytes(plan_.form);
    ConvertedBlock block;
    // These two are set only where bytes must still be produced; the pointers in block are what
    // the caller sees.
    unsigned char *output = nullptr;
    unsigned char *md5 = nullptr;
    if (with_output) {
        // The reported size leaves out the slack, which is only spare room behind the samples in
        // the buffer.
        block.output_bytes = count * plan_.output.bytes_per_sample();
        if (output_is_input_)
            block.output = data;
        else
            block.output = output = output_.room(block.output_bytes + kKernelSlackBytes);
    }
    if (with_md5 && plan_.exact) {
        block.md5_bytes = count * kernel_plan_.md5_bytes;
        // Sharing the output also needs an output in this call; a pass that only checks gets a
        // separate MD5 buffer.
        if (md5_is_input_)
            block.md5 = data;
        else if (md5_is_output_ && output != nullptr)
            block.md5 = output;
        else
            block.md5 = md5 = md5_.room(block.md5_bytes + kKernelSlackBytes);
    }
    if (output != nullptr && rounded_integers_) {
        float_to_integers(data, count, plan_.output.valid_bits, plan_.output.bytes_per_sample(), output);
        // Cleared so that the kernel below does not write the finished samples again.
        output = nullptr;
    } else if (output != nullptr && plan_.output.is_float) {
        // A big-endian machine's floats, turned round for the file.
        for (size_t i = 0; i < count; ++i)
            for (size_t b = 0; b < 4; ++b) output[i * 4 + b] = data[i * 4 + 3 - b];
        output = nullptr;
    }
    // Fills whichever targets remain in one pass, and is skipped when neither does.
    if (output != nullptr || md5 != nullptr) kernel_(kernel_plan_, data, count, output, md5);
    return block;
}

}  // namespace zevoflac
