/*
 * Prepares streams for seek tests and compares what is read from them with the expected bytes. A
 * subject combines a FLAC image, its full expected output and a map of its frames, and comes
 * either from a generated signal or from a testbench file decoded by the flac tool. The map is
 * made by running libFLAC over the image in memory and noting where each decoded frame starts and
 * how long it is. The image and its container kind must be set before the map is built.
 */
#include "seek_support.h"

#include "reference.h"
#include "stream_checks.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace fixtures {
namespace {

// Shared by the callbacks through the client pointer. The image is borrowed and must outlive the
// decoding; the position stays at or below its size.
struct MapState {
    const Bytes *image = nullptr;
    size_t position = 0;
    std::vector<FrameSpan> frames;
};

FLAC__StreamDecoderReadStatus ReadImage(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                        void *client)
{
    MapState *state = static_cast<MapState *>(client);
    // `bytes` brings in the room in the buffer and takes back the amount copied: at position 8192
    // of a 10000-byte image, a request for 8192 gives 1808.
    const size_t left = state->image->size() - state->position;
    *bytes = std::min(*bytes, left);
    if (*bytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(buffer, state->image->data() + state->position, *bytes);
    state->position += *bytes;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus RecordFrame(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                           const FLAC__int32 *const[], void *client)
{
    // libFLAC hands every frame's position as a sample number, whatever the
    // stream's blocking strategy.
    static_cast<MapState *>(client)->frames.push_back({frame->header.number.sample_number, frame->header.blocksize});
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to start without an error callback. Ignoring the report lets it search for the
// next frame, so frames it can't decode are simply absent from the map.
void IgnoreError(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)
{
}

uint32_t FrameBytes(unsigned channels, unsigned bits, bool as_float)
{
    // The tests run in the same order as in ExpectedOutput, float before 8-bit, and must stay in
    // step with it. Stereo 24-bit takes 8 bytes a frame as float and 4 otherwise.
    return channels * (as_float ? 4u : bits == 8 ? 1u : 2u);
}

void Complete(SeekSubject &subject)
{
    subject.frames = FrameMap(subject.image, subject.ogg);
    for (const FrameSpan &frame : subject.frames)
        subject.longest_block = std::max(subject.longest_block, frame.count);
}

} // namespace

std::vector<FrameSpan> FrameMap(const Bytes &image, bool ogg)
{
    MapState state;
    state.image = &image;
    FLAC__StreamDecoder *decoder = FLAC__stream_decoder_new();
    if (!decoder)
        throw std::runtime_error("FrameMap: no decoder");
    // Reading runs straight through, so the seek, tell, length and end-of-file callbacks can be
    // null.
    const FLAC__StreamDecoderInitStatus init =
        ogg ? FLAC__stream_decoder_init_ogg_stream(decoder, ReadImage, nullptr, nullptr, nullptr, nullptr,
                                                   RecordFrame, nullptr, IgnoreError, &state)
            : FLAC__stream_decoder_init_stream(decoder, ReadImage, nullptr, nullptr, nullptr, nullptr, RecordFrame,
                                               nullptr, IgnoreError, &state);
    // A failed init skips the decoding. The result is kept so that the decoder is deleted before
    // the exception is thrown.
    const bool ok =
        init == FLAC__STREAM_DECODER_INIT_STATUS_OK && FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_delete(decoder);
    if (!ok)
        throw std::runtime_error("FrameMap: libFLAC could not decode the image");
    return state.frames;
}

Bytes ExpectedOutput(const std::vector<int32_t> &samples, unsigned bits, bool as_float)
{
    if (as_float)
        return AsFloat(samples, bits);
    if (bits == 8)
        return As8Bit(samples);
    return As16Bit(samples, bits);
}

SeekSubject FixtureSubject(unsigned frames, const Encoding &encoding, bool as_float)
{
    SeekSubject subject;
    const std::vector<int32_t> signal = Signal(frames, encoding.channels, encoding.bits);
    subject.image = Encode(signal, encoding);
    subject.ogg = encoding.ogg;
    subject.flags = as_float ? FLAG_FLOAT_SAMPLES : 0u;
    subject.frame_bytes = FrameBytes(encoding.channels, encoding.bits, as_float);
    // FLAC is lossless, so the expected output can come straight from the signal, without a
    // decode.
    subject.expected = ExpectedOutput(signal, encoding.bits, as_float);
    Complete(subject);
    return subject;
}

SeekSubject TestbenchSubject(const std::string &prefix, bool as_float, bool *found)
{
    SeekSubject subject;
    *found = false;
    // The list is sorted, so the first name with this prefix wins. Without a match `found` stays
    // false and the subject holds no image.
    for (const std::string &path : TestbenchFiles()) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        const Reference reference = ReferenceDecode(path);
        subject.image = ReadFile(path);
        subject.flags = as_float ? FLAG_FLOAT_SAMPLES : 0u;
        subject.frame_bytes = FrameBytes(reference.channels, reference.bits, as_float);
        subject.expected = ExpectedOutput(reference.samples, reference.bits, as_float);
        Complete(subject);
        *found = true;
        break;
    }
    return subject;
}

Bytes ReadUpTo(StreamHandle handle, uint64_t length)
{
    Bytes out(length);
    const uint64_t got = zevo_stream_read(handle, out.data(), length);
    // A failed read gives an empty result, which a caller can't tell from the end of the stream.
    out.resize(got == ZEVO_FAIL64 ? 0 : got);
    return out;
}

Bytes ReadToEnd(StreamHandle handle)
{
    return ReadAll(handle);
}

::testing::AssertionResult SameBytesFrom(const Bytes &expected, uint64_t offset, const Bytes &actual,
                                         uint32_t frame_bytes)
{
    // The offset is tested first because the subtraction is unsigned and would wrap. With 100
    // bytes expected, 12 bytes from offset 90 fail here, while a shorter read passes if its bytes
    // match, so callers must check the length themselves.
    if (offset > expected.size() || actual.size() > expected.size() - offset)
        return ::testing::AssertionFailure() << actual.size() << " bytes from byte " << offset << " run past the "
                                             << expected.size() << " expected";
    const auto from = expected.begin() + static_cast<long>(offset);
    const auto differ = std::mismatch(actual.begin(), actual.end(), from);
    if (differ.first == actual.end())
        return ::testing::AssertionSuccess();
    // With 4-byte frames and a start at byte 400, a difference 10 bytes in is reported as byte
    // 410, frame 102, 2 frames after frame 100.
    const uint64_t at = offset + static_cast<uint64_t>(differ.first - actual.begin());
    return ::testing::AssertionFailure() << "first difference at byte " << at << " (sample frame " << at / frame_bytes
                                         << ", " << (at - offset) / frame_bytes << " frames after the start at frame "
                                         << offset / frame_bytes << ")";
}

} // namespace fixtures
