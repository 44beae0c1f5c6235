#include "commands/decode_pass.hpp"

#include "common/error_text.hpp"
#include "common/interrupt.hpp"
#include "input/arrival_wait.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace zevoflac {

namespace {

constexpr size_t kChunkBytes = 64 * 1024;

}  // namespace

PassResult run_pass(const Stream &stream, SampleConverter &converter, Sink *sink, const PassOptions &options,
                    Progress &progress) {
    const size_t frame_bytes = converter.input_bytes_per_frame();
    const size_t chunk_bytes = frame_bytes * std::max<size_t>(1, kChunkBytes / frame_bytes);
    std::vector<unsigned char> buffer(chunk_bytes);

    PassResult result;
    uint64_t to_skip = options.skip_frames;
    uint64_t output_bytes = 0;
    size_t carried = 0; // bytes of a frame split between two reads
    ArrivalWait wait;
    for (;;) {
        if ((result.interrupt = interrupt_signal()) != 0) break;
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
        const uint64_t got = zevo_stream_read(stream.handle(), buffer.data() + carried, wanted);
        if (got == ZEVO_FAIL64) throw std::runtime_error("cannot read the stream: " + describe_error(zevo_error()));
        // Before the samples are hashed: a link that begins in them is told
        // to the digests first.
        if (options.links) options.links->after_read();
        const size_t held = carried + static_cast<size_t>(got);
        size_t whole = held - held % frame_bytes;
        const unsigned char *frames = buffer.data();
        if (to_skip != 0) {
            const size_t skipped = static_cast<size_t>(std::min<uint64_t>(to_skip, whole / frame_bytes));
            to_skip -= skipped;
            result.skipped_frames += skipped;
            frames += skipped * frame_bytes;
            whole -= skipped * frame_bytes;
        }
        if (whole != 0) {
            const bool hashing = options.digests != nullptr;
            converter.convert(frames, whole, sink != nullptr, hashing);
            if (hashing)
                options.digests->update(converter.md5_bytes().data(), converter.md5_bytes().size(),
                                        whole / frame_bytes);
            if (sink) sink->write(converter.output().data(), converter.output().size());
            result.frames += whole / frame_bytes;
            output_bytes += whole / frame_bytes * converter.output_bytes_per_frame();
            progress.update(output_bytes);
        }
        const size_t used = held - held % frame_bytes;
        carried = held - used;
        std::memmove(buffer.data(), buffer.data() + used, carried);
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
    return result;
}

}  // namespace zevoflac
