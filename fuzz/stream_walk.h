// The walk the harnesses take over a stream made from fuzzed bytes, and the
// properties checked on the way. The plugin is reached through its exported
// creators and the stand-in host, as an application reaches it, and directly
// only where the host would not call it (the stream procedure after the end).
#pragma once

#include <cstdint>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

namespace fuzz {

using Bytes = std::vector<uint8_t>;

struct WalkPlan {
    uint32_t flags = 0;          // creator flags: FLAG_FLOAT_SAMPLES and bits the host keeps
    bool unseekable = false;     // the callback source refuses every move once the stream is made
    bool size_unknown = false;   // the callback source answers 0 for its size
    uint32_t read_seed = 1;      // sizes of the application's reads
    uint32_t source_seed = 1;    // sizes of the callback source's reads (and arrival steps)
    std::vector<uint32_t> moves; // targets as fractions (of 2^32) of 1.25 times the length
    unsigned reads_per_move = 1; // reads after each move, 0: to the end (or the cap)
    bool twins = true;           // follow each stream with a twin that skips failed moves
    long fail_creation = -1;     // allocation made to fail during creation, -1 none
    long fail_running = -1;      // allocation made to fail after creation, -1 none
};

// Takes the plan from the end of the input, the file from the rest.
WalkPlan TakePlan(FuzzedDataProvider &input);

// Harness 1 and 2: a stream over a memory source and one over a callback
// source whose reads come in sizes of the plan; queries, a read to the end or
// the cap, the plan's moves with reads after each, and the release.
void WalkWhole(const Bytes &file, const WalkPlan &plan);

// Harness 3: a stream over a callback source still arriving, its readable end
// growing in steps of the plan, read to its end; its output must equal that
// of a memory source over the same bytes.
void WalkArriving(const Bytes &file, const WalkPlan &plan);

} // namespace fuzz
