/*
 * Encodes a looped piece of audio as Ogg FLAC and passes the bytes to an HTTP client as they come.
 * The encoder's write callback gathers output in a local buffer; the serving loop feeds in a
 * block, sends and empties that buffer, and can then wait for the audio clock. Header pages
 * produced at init stay in the buffer until the first block is encoded. An encoder failure, a
 * failed send or an interrupted pause clears one flag, which ends the loop.
 */
#include "live_stream.h"

#include <FLAC/stream_encoder.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace fixtures {
namespace {

FLAC__StreamEncoderWriteStatus Collect(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes, uint32_t,
                                       uint32_t, void *client)
{
    // libFLAC calls this from inside its init and process calls, perhaps several times in one, so
    // the bytes are appended.
    Bytes *out = static_cast<Bytes *>(client);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

} // namespace

void ServeLive(HttpReply &reply, const LivePlan &plan)
{
    // Close-delimited, with no length, the way streaming servers answer.
    if (!reply.send("HTTP/1.1 200 OK\r\nContent-Type: audio/ogg\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n"))
        return;
    FLAC__StreamEncoder *encoder = FLAC__stream_encoder_new();
    if (encoder == nullptr)
        return;
    // Must outlive the encoder: deleting that also finishes the stream, which can call Collect
    // again, and those late bytes land here unsent.
    Bytes pending;
    bool ok = FLAC__stream_encoder_set_channels(encoder, plan.channels) &&
              FLAC__stream_encoder_set_bits_per_sample(encoder, plan.bits) &&
              FLAC__stream_encoder_set_sample_rate(encoder, plan.rate) &&
              FLAC__stream_encoder_set_blocksize(encoder, plan.blocksize) &&
              FLAC__stream_encoder_set_compression_level(encoder, 5) &&
              FLAC__stream_encoder_set_ogg_serial_number(encoder, plan.serial) &&
              FLAC__stream_encoder_init_ogg_stream(encoder, nullptr, Collect, nullptr, nullptr, nullptr, &pending) ==
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK;

    const size_t loop_frames = plan.loop.size() / plan.channels;
    const uint64_t most_frames = static_cast<uint64_t>(plan.most_seconds * plan.rate);
    const auto started = std::chrono::steady_clock::now();
    uint64_t done = 0; // frames encoded
    std::vector<int32_t> block;
    while (ok && done < most_frames && !reply.client_gone()) {
        const uint64_t frames = std::min<uint64_t>(plan.blocksize, most_frames - done);
        block.clear();
        for (uint64_t i = 0; i < frames; ++i) {
            // With a loop of 1000 stereo frames, stream frame 2500 is loop frame 500, at index
            // 1000. The loop must hold at least one frame.
            const size_t at = static_cast<size_t>((done + i) % loop_frames) * plan.channels;
            block.insert(block.end(), plan.loop.begin() + static_cast<long>(at),
                         plan.loop.begin() + static_cast<long>(at + plan.channels));
        }
        ok = FLAC__stream_encoder_process_interleaved(encoder, block.data(), static_cast<unsigned>(frames));
        done += frames;
        if (ok && !pending.empty()) {
            ok = reply.send(pending.data(), pending.size());
            pending.clear();
        }
        if (ok && plan.real_time) {
            // Due times count from the start, so delays don't add up: at 44100 Hz the first 4096
            // frames are due after about 93 ms.
            const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(static_cast<double>(done) / plan.rate));
            const auto now = std::chrono::steady_clock::now();
            if (due > now)
                ok = reply.pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
        }
    }
    // The stream is cut, never finished: nothing after the last page sent.
    FLAC__stream_encoder_delete(encoder);
}

} // namespace fixtures
