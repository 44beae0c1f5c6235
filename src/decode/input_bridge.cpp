// The decoder's input: libFLAC's read, seek, tell, length, eof and error
// callbacks, answered with the host's source operations on the record's file.
// Offsets and lengths pass between libFLAC and the host whole, in 64 bits.
#include "decode/flac_stream.h"
#include "ogg/links.h"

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

// arrival.stall_since_ms once a stall has been given up on: every later read
// of the same decoder call ends at once. libFLAC, finding a frame cut short,
// seeks back and reads its own bytes again; those must not start the wait anew.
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
        stream->arrival.stalled = 1;
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

} // namespace

// One FileRead per call. A short read is no error: the caller asks again for
// the rest. A read that delivers nothing is the end only when FileAtEnd says
// so; otherwise the source is still arriving, and libFLAC will ask again at
// once, so pause before answering, and give up (GiveUp) once the source has
// delivered nothing for FLAC_STALL_LIMIT_MS within this decoder call.
FLAC__StreamDecoderReadStatus FlacSourceRead(FlacStream *stream, uint8_t *buffer, size_t *bytes)
{
    const uint32_t wanted = *bytes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*bytes);
    uint32_t got = wanted ? _.FileRead(stream->file, buffer, wanted) : 0;
    if (got > wanted)
        got = wanted; // a source must not claim more than it was given room for
    *bytes = got;
    if (got != 0) {
        if (stream->arrival.stall_since_ms != kStallGivenUp)
            stream->arrival.stall_since_ms = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    if (_.FileAtEnd(stream->file))
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    if (stream->arrival.stall_since_ms == kStallGivenUp)
        return GiveUp(stream);

    const uint64_t now = MonotonicMs();
    if (stream->arrival.stall_since_ms == 0) {
        stream->arrival.stall_since_ms = now;
    } else if (now - stream->arrival.stall_since_ms >=
               (stream->arrival.speculative ? FLAC_SPECULATIVE_STALL_LIMIT_MS : FLAC_STALL_LIMIT_MS)) {
        stream->arrival.stall_since_ms = kStallGivenUp;
        return GiveUp(stream);
    }
    Pause(FLAC_STALL_PAUSE_MS);
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

namespace {

// One read for the decoder: from carry first, then the source, never past the
// end of the current Ogg link. While the links are met as they come, the page
// scanner follows what goes out and stops the link where the next one's first
// page begins: that page goes back to the start of carry, and from then on
// every read answers the end of the stream. A page that only looked like one
// (its checksum fails) goes back to carry too and is read on as the link's.
FLAC__StreamDecoderReadStatus ReadForDecoder(FlacStream *stream, FLAC__byte buffer[], size_t *bytes)
{
    FlacCarry &carry = stream->carry;
    FlacOggChain &chain = stream->chain;
    if (chain.boundary)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    const bool scanning = stream->is_ogg && !chain.links_known;
    size_t want = *bytes;
    const uint32_t held = carry.fill - carry.pos;
    if (held != 0) {
        const size_t n = want < held ? want : held;
        memcpy(buffer, carry.bytes + carry.pos, n);
        carry.pos += static_cast<uint32_t>(n);
        *bytes = n;
    } else {
        if (scanning && want > carry.capacity - FLAC_OGG_MAX_HEADER)
            want = carry.capacity - FLAC_OGG_MAX_HEADER; // what a cut can put back into carry
        if (stream->read_limit != 0) {
            const uint64_t at = _.FilePosition(stream->file, FILEPOS_CURRENT);
            if (at >= stream->read_limit)
                return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
            if (want > stream->read_limit - at)
                want = static_cast<size_t>(stream->read_limit - at);
        }
        const FLAC__StreamDecoderReadStatus status = FlacSourceRead(stream, buffer, &want);
        *bytes = want;
        if (status != FLAC__STREAM_DECODER_READ_STATUS_CONTINUE)
            return status;
    }

    if (scanning && *bytes != 0) {
        const uint32_t n = static_cast<uint32_t>(*bytes);
        uint32_t rest_from = n;
        const uint32_t ours = FlacOggScan(&chain, buffer, n, &rest_from);
        if (chain.boundary) {
            // carry becomes: the page's header, the rest of this read, and
            // what carry still held after it.
            const uint32_t head = chain.scan.have, tail = n - rest_from;
            const uint32_t remaining = carry.fill - carry.pos;
            memmove(carry.bytes + head + tail, carry.bytes + carry.pos, remaining);
            memcpy(carry.bytes + head, buffer + rest_from, tail);
            memcpy(carry.bytes, chain.scan.head, head);
            carry.pos = 0;
            carry.fill = head + tail + remaining;
            *bytes = ours;
            if (FlacOggCheckBoundary(&chain, FlacHeldInput(stream)) && ours == 0)
                return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
    }
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// Makes sure carry holds `n` bytes from carry.pos on, reading the source as
// the read callback does (a pause is waited out within the stall bound), and
// gives where they begin. Null when the source ends or stalls first, or carry
// cannot hold them. It reads what is missing, or a little more, not all carry
// can hold: at creation a seekable source's carry is read only to be dropped
// again.
const uint8_t *PeekHeld(void *context, uint32_t n)
{
    constexpr uint32_t kLeastRead = 4096;
    FlacStream *stream = Record(context);
    FlacCarry &carry = stream->carry;
    if (carry.fill - carry.pos >= n)
        return carry.bytes + carry.pos;
    if (n > carry.capacity - FLAC_OGG_MAX_HEADER)
        return nullptr;
    if (carry.pos + n > carry.capacity - FLAC_OGG_MAX_HEADER) {
        memmove(carry.bytes, carry.bytes + carry.pos, carry.fill - carry.pos);
        carry.fill -= carry.pos;
        carry.pos = 0;
    }
    while (carry.fill - carry.pos < n) {
        const uint32_t missing = n - (carry.fill - carry.pos);
        const uint32_t room = carry.capacity - FLAC_OGG_MAX_HEADER - carry.fill;
        const uint32_t wanted = missing > kLeastRead ? missing : kLeastRead;
        size_t got = wanted < room ? wanted : room;
        if (FlacSourceRead(stream, carry.bytes + carry.fill, &got) != FLAC__STREAM_DECODER_READ_STATUS_CONTINUE)
            return nullptr;
        carry.fill += static_cast<uint32_t>(got);
    }
    return carry.bytes + carry.pos;
}

} // namespace

FlacOggInput FlacHeldInput(FlacStream *stream)
{
    return FlacOggInput{PeekHeld, stream};
}

FLAC__StreamDecoderReadStatus FlacReadCallback(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                               void *client_data)
{
    FlacStream *stream = Record(client_data);
    if (*bytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    const size_t asked = *bytes;
    for (;;) {
        *bytes = asked;
        const FLAC__StreamDecoderReadStatus status = ReadForDecoder(stream, buffer, bytes);
        // A native metadata pass: the PICTURE blocks libFLAC skips are
        // followed in what it is handed.
        if (stream->pictures.scan.active)
            FlacScanBlocks(stream, buffer, *bytes);
        // A cut that came to nothing leaves its bytes at the start of carry,
        // which the next pass hands out.
        if (status != FLAC__STREAM_DECODER_READ_STATUS_CONTINUE || *bytes != 0 || stream->chain.boundary ||
            stream->carry.pos == stream->carry.fill)
            return status;
    }
}

// libFLAC's offsets count from the start of the FLAC stream, which lies past
// an ID3v2 tag when the source has one, and at the current link's first page
// in a chained Ogg source. What carry held belongs to the old place.
FLAC__StreamDecoderSeekStatus FlacSeekCallback(const FLAC__StreamDecoder *, FLAC__uint64 absolute_byte_offset,
                                               void *client_data)
{
    FlacStream *stream = Record(client_data);
    if (absolute_byte_offset > UINT64_MAX - stream->start)
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    const uint64_t at = stream->start + absolute_byte_offset;
    if (!_.FileSeek(stream->file, at))
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    stream->carry.pos = stream->carry.fill = 0;
    stream->chain.boundary = 0;
    if (stream->is_ogg && !stream->chain.links_known)
        FlacOggScanReset(&stream->chain, at, absolute_byte_offset == 0);
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

// Whatever the host answers is the position, including for sources that
// cannot tell; libFLAC's seek then fails by itself. Bytes held in carry stand
// before it; an ID3v2 tag and earlier Ogg links are not counted.
FLAC__StreamDecoderTellStatus FlacTellCallback(const FLAC__StreamDecoder *, FLAC__uint64 *absolute_byte_offset,
                                               void *client_data)
{
    const FlacStream *stream = Record(client_data);
    *absolute_byte_offset = _.FilePosition(stream->file, FILEPOS_CURRENT) - stream->start -
                            (stream->carry.fill - stream->carry.pos);
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

// The length of what libFLAC reads: up to the end of the current Ogg link, or
// of the source, from where libFLAC's offsets begin.
FLAC__StreamDecoderLengthStatus FlacLengthCallback(const FLAC__StreamDecoder *, FLAC__uint64 *stream_length,
                                                   void *client_data)
{
    const FlacStream *stream = Record(client_data);
    const uint64_t end = stream->read_limit != 0 ? stream->read_limit
                                                          : _.FilePosition(stream->file, FILEPOS_SIZE);
    *stream_length = end > stream->start ? end - stream->start : 0;
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

// Asked by the native decoder before each read; the Ogg decoder never asks and
// learns of the end from the read callback alone.
FLAC__bool FlacEofCallback(const FLAC__StreamDecoder *, void *client_data)
{
    const FlacStream *stream = Record(client_data);
    if (stream->carry.pos != stream->carry.fill)
        return false;
    return _.FileAtEnd(stream->file) ? true : false;
}

// Damaged data is reported here. libFLAC resynchronises by itself and the
// stream plays on; the report is only counted, for the damage record.
void FlacErrorCallback(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus status, void *client_data)
{
    FlacCountReport(Record(client_data), status);
}
