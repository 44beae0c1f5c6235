// Which of the plugin's output forms a decode asks for, what the written
// samples look like, and the conversion from one to the other. Alongside, the
// source's own samples as FLAC's MD5 signature covers them, whenever the form
// the plugin delivers carries them exactly.
#pragma once

#include "input/stream.hpp"
#include "output/sample_kernels.hpp"
#include "output/wav_header.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace zevoflac {

// decode --format.
enum class SampleChoice {
    Own, // the source's own depth, exactly (float beyond 24 bits)
    S16, // 16-bit signed integers
    S24, // 24-bit signed integers
    F32, // 32-bit float
};

std::optional<SampleChoice> parse_sample_choice(const std::string &text);

struct DecodePlan {
    uint32_t depth = 0;         // bits per sample of the source
    SampleFormat form = SampleFormat::Signed16; // what the plugin delivers
    WavSamples output;          // what is written
    // The plugin's samples give back the source's exactly: up to 24 bits in
    // float and in the integer form made for the depth; never from 25 bits
    // on, where only float is wide enough and its 24-bit mantissa rounds.
    bool exact = false;
    // Said on standard error when the output cannot be what was asked for.
    std::string warning;
};

// The stream flags to create a stream with for a source of `depth` bits
// (nullopt: not known before the plugin reads it): the form that carries its
// samples exactly, float when asked for, and float when the depth is not
// known, which is exact up to 24 bits. s16 from 25 bits on takes the plugin's
// 16-bit form, whose top 16 bits are what every depth's s16 holds; float
// would round them.
uint32_t create_flags_for(std::optional<uint32_t> depth, SampleChoice choice);

// The plan for a stream that delivers `form`, the one create_flags_for
// chose. `channel_mask` 0 takes FLAC's assignment for the channel count.
DecodePlan plan_decode(uint32_t depth, uint32_t channels, uint32_t rate, uint32_t channel_mask,
                       SampleChoice choice, SampleFormat form);

// Where a block's written samples and MD5 bytes are; either may be the
// block given to convert() itself, where the plugin's bytes already are
// those. Null (and 0 bytes) for what was not asked for.
struct ConvertedBlock {
    const unsigned char *output = nullptr;
    size_t output_bytes = 0;
    const unsigned char *md5 = nullptr;
    size_t md5_bytes = 0;
};

// Converts whole frames of the plugin's samples (native byte order) into the
// plan's output samples (little-endian) and, when the plan is exact, into the
// source's samples as FLAC's MD5 covers them: signed, little-endian, in as
// many bytes as the depth needs. The kernel is chosen once, here; each block
// takes one pass over its samples at most, none where the plugin's bytes are
// already what is written and hashed (16 and 8 bits at their own depth,
// float to float).
class SampleConverter {
public:
    explicit SampleConverter(const DecodePlan &plan);

    size_t input_bytes_per_frame() const;
    size_t output_bytes_per_frame() const { return plan_.output.bytes_per_frame(); }
    // `bytes` is a whole number of input frames. The result stays valid until
    // the next call and while `data` does. The MD5 bytes are left out without
    // `with_md5` or when the plan is not exact, the output without
    // `with_output` (a pass that only checks).
    ConvertedBlock convert(const unsigned char *data, size_t bytes, bool with_output, bool with_md5);

private:
    // A buffer that grows to the largest block and is never cleared.
    struct Buffer {
        std::unique_ptr<unsigned char[]> bytes;
        size_t capacity = 0;
        unsigned char *room(size_t size);
    };

    DecodePlan plan_;
    KernelPlan kernel_plan_;
    SampleKernel kernel_ = nullptr;
    bool output_is_input_ = false;  // the plugin's bytes are the written samples
    bool md5_is_input_ = false;     // the plugin's bytes are the MD5 bytes
    bool md5_is_output_ = false;    // the kernel's output is the MD5 bytes as well
    bool rounded_integers_ = false; // integers from a float form that rounded
    Buffer output_;
    Buffer md5_;
};

}  // namespace zevoflac
