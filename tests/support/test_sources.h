// A user-callback source over bytes in memory that can misbehave on request:
// short reads, reads that deliver nothing before the end, refused seeks, a
// source still arriving, chosen flags. It counts what the host asked of it.
#pragma once

#include "zevo_host.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace fixtures {

struct ScriptedSource {
    std::vector<uint8_t> data;
    uint64_t position = 0;

    uint32_t max_read = 0;          // >0: no read delivers more than this
    unsigned empty_every = 0;       // >0: every n-th read delivers nothing (before the end)
    bool refuse_seeks = false;      // every seek fails
    bool never_ends = false;        // at_end always answers 0, reads past the data deliver 0
    uint64_t claimed_size = 0;      // >0: the size the length callback claims
    uint32_t flags = 0;             // the source's FileFlags
    uint64_t arrived = UINT64_MAX;  // bytes readable so far; reads stop there
    bool arriving = false;          // pending answers non-zero while arrived < size
    bool pending_until_read = false; // pending answers non-zero until the reads reach the end:
                                     // a download finishing just ahead of its reader

    std::atomic<unsigned> reads{0}, seeks{0}, closes{0}, at_end_calls{0};
    std::atomic<uint64_t> bytes_read{0};

    // The callback table with the optional answers this source gives.
    static const ZevoFileProcs procs;
};

} // namespace fixtures
