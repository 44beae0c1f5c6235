// Float samples to 3-byte integers with SSE2, four at a time: the packing of
// 32-bit lanes into 24-bit ones is a shuffle the compiler does not find for
// itself. SSE2 is part of every x86-64 processor, so nothing is chosen at
// run time.
#pragma once

#include "output/sample_kernels.hpp"

namespace zevoflac {

// The kernel for a plan of float samples whose output and MD5 bytes are
// each 3 bytes or none; null where this build has no SSE2 or the plan is
// another.
SampleKernel pick_float_to_s24_sse2(const KernelPlan &plan);

}  // namespace zevoflac
