// Chained Ogg FLAC made here: links encoded with libFLAC's Ogg encoder, each
// under its own serial number, joined end to end, with what the plugin must
// deliver for them.
#pragma once

#include "fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct LinkPlan {
    unsigned frames;
    unsigned rate = 44100;
    long serial;
    bool totals = true; // STREAMINFO records the total (and frame sizes)
    std::vector<std::string> comments;
};

struct Chain {
    Bytes image;
    Bytes expected;                   // every link's samples, in the output form, one after another
    std::vector<uint64_t> link_start; // output sample frame where each link begins
    std::vector<uint64_t> offsets;    // source offset where each link begins
    std::vector<std::string> tags;    // each link's tag list bytes
    uint32_t frame_bytes = 0;
};

// Stereo 16-bit links; link i's signal comes from seed `first_seed` + i.
Chain MakeChain(const std::vector<LinkPlan> &links, bool as_float, unsigned blocksize = 4096,
                uint32_t first_seed = 20);

// Three links of 44.1 kHz with tags of their own.
std::vector<LinkPlan> ThreeLinks(bool totals = true);

// Two Ogg streams of other serial numbers multiplexed in one link: both first
// pages, then the rest of their pages taking turns.
Bytes Multiplex(const Bytes &first, const Bytes &second);

} // namespace fixtures
