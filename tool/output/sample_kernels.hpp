// The loops that turn a block of the plugin's samples into written samples
// and into the bytes FLAC's MD5 signature covers, both in one pass. Chosen
// once per decode (sample_form picks the kernel for its plan), run once per
// block.
//
// A source sample s of `value_bits` bits comes from the plugin's form:
//   8-bit unsigned: the byte with its top bit inverted, as a signed byte;
//   16-bit signed: the value shifted right by 16 - value_bits (the plugin
//     shifts shallower samples up to full scale); a deeper source that came
//     through this form counts as 16 bits, its top 16;
//   float: the value times 2^(value_bits - 1), exact up to 24 bits.
// Written integers are s shifted left by `output_shift` (or right by
// -output_shift), then cut to `output_bytes` bytes, little-endian, with the
// top bit of 8-bit samples inverted (WAV's 8-bit samples are unsigned). MD5
// bytes are s itself, signed, little-endian, in `md5_bytes` bytes.
#pragma once

#include "input/stream.hpp"

#include <cstddef>
#include <cstdint>

namespace zevoflac {

struct KernelPlan {
    SampleFormat form = SampleFormat::Signed16;
    uint32_t value_bits = 16;
    uint32_t output_bytes = 0; // 1, 2 or 3; 0 writes no output
    int32_t output_shift = 0;
    uint32_t md5_bytes = 0;    // 1, 2 or 3; 0 writes no MD5 bytes
};

// Converts `count` samples from `in` (the plugin's form, native byte order)
// into `output` (count * output_bytes bytes) and `md5` (count * md5_bytes);
// either may be null, which leaves it out. Both may be written up to
// kKernelSlackBytes past their end.
using SampleKernel = void (*)(const KernelPlan &plan, const unsigned char *in, size_t count, unsigned char *output,
                              unsigned char *md5);

inline constexpr size_t kKernelSlackBytes = 16;

// The kernel for `plan`: a plain loop the compiler vectorises, or for float
// to 3-byte samples on x86-64 the SSE2 loop, which it cannot find alone.
SampleKernel pick_kernel(const KernelPlan &plan);

// Float samples of a source deeper than float can carry exactly (25 bits
// on) as `bytes`-byte integers of `bits` bits: the nearest value below,
// held inside the range, since full scale rounds up to 1.0 from 26 bits on.
void float_to_integers(const unsigned char *in, size_t count, uint32_t bits, uint32_t bytes, unsigned char *output);

}  // namespace zevoflac
