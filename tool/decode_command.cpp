#include "decode_command.hpp"

#include "error_text.hpp"
#include "output.hpp"
#include "progress.hpp"
#include "stream.hpp"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

namespace zevoflac {

namespace {

constexpr uint64_t kChunkBytes = 64 * 1024;

struct Failure {
    std::string message;
};

// The byte count of `frames` frames, or a Failure when it overflows.
uint64_t frames_to_bytes(uint64_t frames, uint32_t bytes_per_frame, const std::string &what) {
    if (bytes_per_frame != 0 && frames > std::numeric_limits<uint64_t>::max() / bytes_per_frame)
        throw Failure{what + " is out of range"};
    return frames * bytes_per_frame;
}

// How many bytes the output will hold, when the stream's length says so
// before decoding: its length less the start, capped by --frames. nullopt
// when the length is not known (0) or cannot be had.
std::optional<uint64_t> expected_output_bytes(const Stream &stream, uint64_t start_bytes,
                                              std::optional<uint64_t> limit_bytes) {
    const std::optional<uint64_t> length = stream.length_bytes();
    if (!length || *length == 0) return std::nullopt;
    const uint64_t remaining = *length > start_bytes ? *length - start_bytes : 0;
    return limit_bytes ? std::min(remaining, *limit_bytes) : remaining;
}

struct CopyResult {
    uint64_t delivered_bytes = 0;
    size_t partial_frame_bytes = 0; // bytes of an incomplete last frame
    bool stalled = false;           // the stream delivered nothing before its end
};

// Reads the stream in chunks of whole frames and passes whole frames on; a
// read that ends inside a frame keeps the piece for the next round.
CopyResult copy_stream(const Stream &stream, Output &output, std::optional<uint64_t> limit_bytes,
                       Progress &progress, bool keep_partial_frame) {
    const uint32_t frame_bytes = stream.bytes_per_frame();
    const size_t chunk_bytes = frame_bytes * std::max<uint64_t>(1, kChunkBytes / frame_bytes);
    std::vector<unsigned char> buffer(chunk_bytes);
    CopyResult result;
    size_t carried = 0;
    while (!limit_bytes || result.delivered_bytes < *limit_bytes) {
        uint64_t wanted = chunk_bytes - carried;
        if (limit_bytes) wanted = std::min(wanted, *limit_bytes - result.delivered_bytes);
        const uint64_t got = zevo_stream_read(stream.handle(), buffer.data() + carried, wanted);
        if (got == ZEVO_FAIL64) throw Failure{"cannot read the stream: " + describe_error(zevo_error())};
        result.delivered_bytes += got;
        const size_t held = carried + static_cast<size_t>(got);
        const size_t whole = held - held % frame_bytes;
        output.write(buffer.data(), whole);
        carried = held - whole;
        std::memmove(buffer.data(), buffer.data() + whole, carried);
        progress.update(result.delivered_bytes);
        if (zevo_stream_ended(stream.handle())) break;
        if (got == 0) {
            result.stalled = true;
            break;
        }
    }
    if (carried != 0 && keep_partial_frame) output.write(buffer.data(), carried);
    result.partial_frame_bytes = carried;
    return result;
}

int decode(const DecodeOptions &options) {
    int32_t error = ERR_NONE;
    const std::optional<Stream> stream =
        Stream::open(options.input, options.float_samples ? FLAG_FLOAT_SAMPLES : 0, error);
    if (!stream) throw Failure{options.input + ": " + describe_error(error)};
    const uint32_t frame_bytes = stream->bytes_per_frame();
    if (frame_bytes == 0) throw Failure{options.input + ": the stream has no channels"};

    uint64_t start_bytes = 0;
    if (options.start) {
        const std::optional<uint64_t> frame = options.start->frame_at(stream->info().rate);
        if (!frame) throw Failure{options.input + ": the start position is out of range"};
        start_bytes = frames_to_bytes(*frame, frame_bytes, "the start position");
        if (!zevo_stream_set_position(stream->handle(), start_bytes, POS_BYTES))
            throw Failure{options.input + ": cannot move to frame " + std::to_string(*frame) + " (error " +
                          std::to_string(zevo_error()) + ")"};
    }
    std::optional<uint64_t> limit_bytes;
    if (options.frames) limit_bytes = frames_to_bytes(*options.frames, frame_bytes, "--frames");

    const AudioFormat format{stream->format(), stream->info().channels, stream->info().rate};
    const std::optional<uint64_t> expected_bytes = expected_output_bytes(*stream, start_bytes, limit_bytes);
    const std::unique_ptr<Output> output = open_output(options.output, options.raw, format, expected_bytes);

    Progress progress(expected_bytes.value_or(0));
    const CopyResult copied = copy_stream(*stream, *output, limit_bytes, progress, options.raw);
    progress.finish();
    const std::string output_note = output->finish();

    // Whatever went wrong, the output holds what the stream delivered, and the
    // run fails. A stream that ends early or runs long against its announced
    // length is damaged (a truncated file, a wrong total in STREAMINFO).
    const uint64_t frames = copied.delivered_bytes / frame_bytes;
    std::vector<std::string> problems;
    if (copied.stalled)
        problems.push_back("the stream stopped delivering at frame " + std::to_string(frames) + ", before its end");
    else if (expected_bytes && copied.delivered_bytes < *expected_bytes)
        problems.push_back("the stream ended at frame " + std::to_string(frames) + ", before its announced length of " +
                           std::to_string(*expected_bytes / frame_bytes) + " frames");
    else if (expected_bytes && copied.delivered_bytes > *expected_bytes)
        problems.push_back("the stream went on past its announced length of " +
                           std::to_string(*expected_bytes / frame_bytes) + " frames");
    if (copied.partial_frame_bytes != 0 && !options.raw)
        problems.push_back("the stream ended inside a sample frame, whose " +
                           std::to_string(copied.partial_frame_bytes) + " bytes were left out");
    if (!output_note.empty()) problems.push_back(output_note);
    for (const std::string &problem : problems) std::cerr << options.input << ": " << problem << std::endl;

    if (options.output != "-") std::cout << "wrote " << frames << " frames to " << options.output << std::endl;
    return problems.empty() ? 0 : 1;
}

}  // namespace

int run_decode(const DecodeOptions &options) {
    try {
        return decode(options);
    } catch (const Failure &failure) {
        std::cerr << failure.message << std::endl;
        return 1;
    }
}

}  // namespace zevoflac
