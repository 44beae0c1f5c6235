// The decoder's input: libFLAC's read, seek, tell, length, eof and error
// callbacks, answered with the host's source operations on the record's file.
// Offsets and lengths pass between libFLAC and the host whole, in 64 bits.
#include "decode/flac_stream.h"

#include <string.h>
#include <time.h>

namespace {

FlacStream *Record(void *client_data)
{
    return static_cast<FlacStream *>(client_data);
}

uint64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Never 0, which marks "not stalled".
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u + 1u;
}

// stall_since_ms once a stall has been given up on: every later read of the
// same decoder call ends at once. libFLAC, finding a frame cut short, seeks
// back and reads its own bytes again; those must not start the wait anew.
constexpr uint64_t kStallGivenUp = UINT64_MAX;

void Pause(unsigned ms)
{
    timespec pause{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

// How a stalled read ends the decoder call. A source that is still arriving
// only paused: the call is aborted, and the stream procedure goes back to
// where the frame began, so that nothing ends and nothing is lost. One that
// has stopped arriving without saying it is exhausted has ended.
FLAC__StreamDecoderReadStatus GiveUp(FlacStream *stream)
{
    if (_.FilePosition(stream->file, FILEPOS_PENDING) != 0) {
        stream->stalled_arriving = 1;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

} // namespace

// One FileRead per call (none for a request of 0 bytes, which libFLAC never
// makes). A short read is no error: libFLAC asks again for the rest. A read
// that delivers nothing is the end only when FileAtEnd says so; otherwise the
// source is still arriving, and libFLAC will ask again at once, so pause before
// answering, and give up (GiveUp) once the source has delivered nothing for
// FLAC_STALL_LIMIT_MS within this decoder call.
FLAC__StreamDecoderReadStatus FlacReadCallback(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                               void *client_data)
{
    FlacStream *stream = Record(client_data);
    if (*bytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    if (stream->lead_pos < stream->lead_fill) {
        const size_t left = stream->lead_fill - stream->lead_pos;
        const size_t n = *bytes < left ? *bytes : left;
        memcpy(buffer, stream->lead + stream->lead_pos, n);
        stream->lead_pos += static_cast<uint32_t>(n);
        *bytes = n;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    const uint32_t wanted = *bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*bytes);
    uint32_t got = _.FileRead(stream->file, buffer, wanted);
    if (got > wanted)
        got = wanted; // a source must not claim more than it was given room for
    *bytes = got;
    if (got != 0) {
        if (stream->stall_since_ms != kStallGivenUp)
            stream->stall_since_ms = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    if (_.FileAtEnd(stream->file))
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    if (stream->stall_since_ms == kStallGivenUp)
        return GiveUp(stream);

    const uint64_t now = MonotonicMs();
    if (stream->stall_since_ms == 0) {
        stream->stall_since_ms = now;
    } else if (now - stream->stall_since_ms >= FLAC_STALL_LIMIT_MS) {
        stream->stall_since_ms = kStallGivenUp;
        return GiveUp(stream);
    }
    Pause(FLAC_STALL_PAUSE_MS);
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC's offsets count from the start of the FLAC stream, which lies past
// an ID3v2 tag when the source has one.
FLAC__StreamDecoderSeekStatus FlacSeekCallback(const FLAC__StreamDecoder *, FLAC__uint64 absolute_byte_offset,
                                               void *client_data)
{
    const FlacStream *stream = Record(client_data);
    if (absolute_byte_offset > UINT64_MAX - stream->start)
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    return _.FileSeek(stream->file, stream->start + absolute_byte_offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                          : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

// Whatever the host answers is the position, including for sources that
// cannot tell; libFLAC's seek then fails by itself. Signature bytes not yet
// handed out again stand before it; an ID3v2 tag is not counted.
FLAC__StreamDecoderTellStatus FlacTellCallback(const FLAC__StreamDecoder *, FLAC__uint64 *absolute_byte_offset,
                                               void *client_data)
{
    const FlacStream *stream = Record(client_data);
    *absolute_byte_offset =
        _.FilePosition(stream->file, FILEPOS_CURRENT) - stream->start - (stream->lead_fill - stream->lead_pos);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacLengthCallback(const FLAC__StreamDecoder *, FLAC__uint64 *stream_length,
                                                   void *client_data)
{
    const FlacStream *stream = Record(client_data);
    const uint64_t size = _.FilePosition(stream->file, FILEPOS_SIZE);
    *stream_length = size > stream->start ? size - stream->start : 0;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

// Asked by the native decoder before each read; the Ogg decoder never asks and
// learns of the end from the read callback alone.
FLAC__bool FlacEofCallback(const FLAC__StreamDecoder *, void *client_data)
{
    return _.FileAtEnd(Record(client_data)->file) ? true : false;
}

// Damaged frames are reported here; libFLAC resynchronises by itself and the
// stream plays on, so there is nothing to record.
void FlacErrorCallback(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)
{
}
