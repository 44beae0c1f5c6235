// Which of the plugin's output forms a decode asks for, what the written
// samples look like, and the conversion from one to the other. Alongside, the
// source's own samples as FLAC's MD5 signature covers them, whenever the form
// the plugin delivers carries them exactly.
#pragma once

#include "input/stream.hpp"
#include "output/wav_header.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The stream flags to create a stream with for a source of `depth` bits: the
// form that carries its samples exactly, or float when asked for.
uint32_t create_flags_for(uint32_t depth, SampleChoice choice);

// The plan for a stream that delivers `form`, the one create_flags_for
// chose: float output and inexact depths need the float form. `channel_mask` 0 takes FLAC's assignment for the
// channel count.
DecodePlan plan_decode(uint32_t depth, uint32_t channels, uint32_t rate, uint32_t channel_mask,
                       SampleChoice choice, SampleFormat form);

// Converts whole frames of the plugin's samples (native byte order) into the
// plan's output samples (little-endian) and, when the plan is exact, into the
// source's samples as FLAC's MD5 covers them: signed, little-endian, in as
// many bytes as the depth needs.
class SampleConverter {
public:
    explicit SampleConverter(const DecodePlan &plan);

    size_t input_bytes_per_frame() const;
    size_t output_bytes_per_frame() const { return plan_.output.bytes_per_frame(); }
    // `bytes` is a whole number of input frames. The results stay valid until
    // the next call; the MD5 bytes are empty without `with_md5` or when the
    // plan is not exact, the output empty without `with_output` (a pass that
    // only checks).
    void convert(const unsigned char *data, size_t bytes, bool with_output, bool with_md5);
    const std::vector<unsigned char> &output() const { return output_; }
    const std::vector<unsigned char> &md5_bytes() const { return md5_; }

private:
    DecodePlan plan_;
    std::vector<int32_t> samples_; // the source's values, when exact
    std::vector<unsigned char> output_;
    std::vector<unsigned char> md5_;
};

}  // namespace zevoflac
