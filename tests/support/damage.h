// Damaged FLAC made here: a native or Ogg FLAC image of fixed-size blocks
// harmed at one frame in the ways files are damaged in the wild, and where the
// harm lies.
#pragma once

#include "fixtures.h"

#include <cstdint>

namespace fixtures {

enum class Harm {
    None,
    FlipBytes,      // 20 bytes in the middle of the frame (native) or its Ogg page changed
    CutFrames,      // native: 6 frames from it on cut out at their boundaries; Ogg: 3 whole pages
    GarbageBetween, // 3,000 bytes of noise put before the frame (its page)
    CrcFooter,      // the CRC at the end of a frame broken: the frame (native), the page's last (Ogg,
                    // with the page's checksum set again, so that the page itself stands)
};

// Where the harm lies, in sample frames of the stream.
struct HarmSpot {
    uint64_t first_frame = 0; // where the first harmed frame begins
    uint64_t cut_frames = 0;  // CutFrames: the sample frames cut out
    uint64_t crc_frame = 0;   // CrcFooter: where the frame whose CRC is broken begins
};

// Stereo 16-bit audio in `blocks` blocks of `block` frames, native or Ogg,
// with STREAMINFO's total and MD5 (`totals`) or as encoded to a pipe,
// without: made once for each combination, shared by the tests that harm it.
const Bytes &BlockImage(bool ogg, bool totals, unsigned blocks, unsigned block);

// `image` (native or Ogg FLAC, every block `block` frames, each Ogg page
// holding whole packets) harmed at block `frame`; `spot` is told where.
Bytes Harmed(const Bytes &image, Harm harm, unsigned frame, unsigned block, HarmSpot *spot = nullptr);

} // namespace fixtures
