// One pass over a stream: read what the plugin delivers, convert it, hash the
// source's samples, hand the output on; the reading on this thread, the rest
// beside it (block_worker). Shared by decode and test.
#pragma once

#include "commands/link_digests.hpp"
#include "commands/link_watch.hpp"
#include "common/progress.hpp"
#include "input/stream.hpp"
#include "output/sample_form.hpp"
#include "output/sinks.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace zevoflac {

struct PassOptions {
    uint64_t skip_frames = 0;             // read and dropped first, for a stream that cannot move
    std::optional<uint64_t> limit_frames; // at most this many frames passed on
    // Hash the source's samples (needs an exact plan), each link's apart as
    // `links` tells where each begins; both or neither.
    LinkDigests *digests = nullptr;
    LinkWatch *links = nullptr;
    // Convert, hash and write on a second thread while the decode goes on;
    // false does it all on this thread, block after block.
    bool threaded = true;
};

struct PassResult {
    uint64_t skipped_frames = 0;    // frames read and dropped
    uint64_t frames = 0;            // frames passed on
    bool reached_end = false;       // the stream said it had ended
    bool stalled = false;           // it delivered nothing, yet had not ended nor was its source arriving
    size_t partial_frame_bytes = 0; // bytes of an incomplete last frame, left out
    int interrupt = 0;              // the signal that stopped the pass, or 0
};

// `sink` null passes nothing on (test). Throws std::runtime_error when the
// stream cannot be read or the sink fails, Interrupted when a wait for the
// second thread was cut short by an interrupt. Blocks reach the sink in the
// order read, and an interrupt drops those not yet written.
PassResult run_pass(const Stream &stream, SampleConverter &converter, Sink *sink, const PassOptions &options,
                    ProgressReport &progress);

}  // namespace zevoflac
