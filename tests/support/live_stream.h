// An endless live Ogg FLAC stream, as internet radio serves it: encoded while
// it is sent by libFLAC's Ogg encoder, which has no way back to the start, so
// STREAMINFO carries no total and no frame sizes, and the answer no length.
#pragma once

#include "fixtures.h"
#include "http_server.h"

#include <cstdint>
#include <vector>

namespace fixtures {

struct LivePlan {
    std::vector<int32_t> loop;    // interleaved samples, played again and again
    unsigned rate = 44100, channels = 2, bits = 16, blocksize = 4096;
    double most_seconds = 600;    // of audio; the answer ends there, as a bound
    bool real_time = false;       // pace the stream at the audio's own rate
    long serial = 1234;           // of the Ogg stream
};

// Serves `plan` to one client until it goes, the server stops, or the bound
// is reached.
void ServeLive(HttpReply &reply, const LivePlan &plan);

} // namespace fixtures
