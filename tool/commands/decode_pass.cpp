#include "commands/decode_pass.hpp"

#include "commands/block_worker.hpp"
#include "common/error_text.hpp"
#include "common/interrupt.hpp"
#include "input/arrival_wait.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zevoflac {

namespace {

// Reads of whole blocks of 4096 frames, the block size flac writes, and of
// 64 KiB at least: the plugin decodes each such block straight into the
// buffer it is given, where a block split between two reads would go
// through a buffer of its own first.
constexpr size_t kBlockFrames = 4096;
constexpr size_t kLeastReadBytes = 64 * 1024;

}  // namespace

PassResult run_pass(const Stream &stream, SampleConverter &converter, Sink *sink, const PassOptions &options,
                    ProgressReport &progress) {
    const size_t frame_bytes = converter.input_bytes_per_frame();
    const size_t block_bytes = kBlockFrames * frame_bytes;
    const size_t chunk_bytes = block_bytes * ((kLeastReadBytes + block_bytes - 1) / block_bytes);
    LinkDigests *const digests = options.digests;
    // Runs on the worker's thread, one block at a time; the converter, the
    // digests' hashing and the sink are that thread's until finish().
    BlockWorker worker(
        chunk_bytes,
        [&](const unsigned char *data, size_t bytes) {
            const ConvertedBlock block = converter.convert(data, bytes, sink != nullptr, digests != nullptr);
            if (digests) digests->update(block.md5, block.md5_bytes, bytes / frame_bytes);
            if (sink) sink->write(block.output, block.output_bytes);
        },
        options.threaded);

    PassResult result;
    uint64_t to_skip = options.skip_frames;
    uint64_t output_bytes = 0;
    std::vector<unsigned char> carry(frame_bytes); // a frame split between two reads
    size_t carried = 0;
    ArrivalWait wait;
    for (;;) {
        if ((result.interrupt = interrupt_signal()) != 0) break;
        unsigned char *buffer = worker.buffer();
        std::memcpy(buffer, carry.data(), carried);
        uint64_t wanted = chunk_bytes - carried;
        // A read ends where the link being played ends, when that is known.
        if (options.links) {
            const uint64_t room = options.links->room_frames(result.skipped_frames + result.frames);
            if (room <= (wanted + carried) / frame_bytes) wanted = room * frame_bytes - carried;
        }
        if (options.limit_frames) {
            const uint64_t left_frames = to_skip + *options.limit_frames - result.frames;
            if (left_frames == 0) break;
            if (left_frames <= wanted / frame_bytes) wanted = left_frames * frame_bytes - carried;
        }
        // Asked before the read: a source that had stopped arriving by then
        // was wholly readable to it.
        const bool arriving = stream.source_arriving();
        const uint64_t got = zevo_stream_read(stream.handle(), buffer + carried, wanted);
        if (got == ZEVO_FAIL64) throw std::runtime_error("cannot read the stream: " + describe_error(zevo_error()));
        // Before the samples are hashed: a link that begins in them is told
        // to the digests first.
        if (options.links) options.links->after_read();
        const size_t held = carried + static_cast<size_t>(got);
        const size_t used = held - held % frame_bytes;
        size_t offset = 0;
        if (to_skip != 0) {
            const size_t skipped = static_cast<size_t>(std::min<uint64_t>(to_skip, used / frame_bytes));
            to_skip -= skipped;
            result.skipped_frames += skipped;
            offset = skipped * frame_bytes;
        }
        carried = held - used;
        std::memcpy(carry.data(), buffer + used, carried);
        if (used != offset) {
            worker.submit(offset, used - offset);
            result.frames += (used - offset) / frame_bytes;
            output_bytes += (used - offset) / frame_bytes * converter.output_bytes_per_frame();
            progress.update(output_bytes);
        }
        if (zevo_stream_ended(stream.handle())) {
            result.reached_end = true;
            break;
        }
        if (got < wanted && arriving) {
            // Nothing more for now: the rest is still on its way. The host
            // ends a source that stays silent past its idle timeout, and the
            // stream with it, so this waits no longer than that.
            wait.pause();
            progress.update(output_bytes);
            continue;
        }
        wait.reset();
        if (got == 0) {
            result.stalled = true;
            break;
        }
    }
    // An interrupt during a read of standard input ends that read early,
    // which the stream may have taken for its end.
    if (result.interrupt == 0) result.interrupt = interrupt_signal();
    result.partial_frame_bytes = carried;
    if (result.interrupt != 0) return result; // what is still queued is dropped with the worker
    worker.finish();
    return result;
}

}  // namespace zevoflac
