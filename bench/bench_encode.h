// The benchmark's files, encoded into memory with libFLAC.
#pragma once

#include "bench_signal.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// Encodes interleaved samples of `shape` at level 5 with a seek point every
// 10 seconds, as the flac tool writes by default, native or in Ogg, with a
// VORBIS_COMMENT block holding `comments` (libFLAC's vendor string alone when
// there are none), and a PICTURE block of `picture_bytes` of data when not 0.
// Exits with a message when libFLAC refuses.
Bytes Encode(const std::vector<int32_t> &interleaved, const SignalShape &shape, bool ogg,
             const std::vector<std::string> &comments, size_t picture_bytes = 0);

} // namespace bench
