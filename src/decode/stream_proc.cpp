// The stream procedure: the host pulls output bytes through it.
#include "decode/flac_stream.h"

#include <string.h>

namespace {

// States from which decoding cannot go on without a move: the end of the
// source, and the states libFLAC leaves for good (an aborted read, an Ogg
// layer error, an allocation failure). The flush of a move leaves each of them.
bool DecoderFinished(const FlacStream *stream)
{
    if (stream->halted)
        return true;
    switch (FLAC__stream_decoder_get_state(stream->decoder)) {
    case FLAC__STREAM_DECODER_END_OF_STREAM:
    case FLAC__STREAM_DECODER_OGG_ERROR:
    case FLAC__STREAM_DECODER_ABORTED:
    case FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR:
    case FLAC__STREAM_DECODER_UNINITIALIZED:
        return true;
    default:
        return false;
    }
}

// While the source is still arriving, decode only once a whole frame of the
// largest size STREAMINFO announces is readable past the read position. The
// difference is taken in 32 bits, so a readable end that wrapped below the read
// position gives a large difference and decoding goes ahead. A max_framesize
// of 0 (not recorded) never waits.
bool TooLittleReadable(const FlacStream *stream)
{
    if (_.FilePosition(stream->file, FILEPOS_PENDING) == 0)
        return false;
    const uint32_t end = static_cast<uint32_t>(_.FilePosition(stream->file, FILEPOS_READABLE_END));
    const uint32_t current = static_cast<uint32_t>(_.FilePosition(stream->file, FILEPOS_CURRENT));
    return end - current < stream->info.max_framesize;
}

} // namespace

// Delivers up to `length` bytes: what is left of the current block first, then
// one decoded frame at a time. Returns the bytes written, with STREAMPROC_END
// once the decoder has finished and every converted byte has gone out; then
// the stream's length becomes the exact count of bytes it produced. A short
// count without the end flag means the source has too little readable for now.
uint32_t FlacStreamProc(StreamHandle handle, void *buffer, uint32_t length, void *user)
{
    FlacStream *stream = static_cast<FlacStream *>(user);
    uint8_t *out = static_cast<uint8_t *>(buffer);
    uint32_t written = 0;
    unsigned stuck = 0;
    uint64_t failed_at = 0;

    while (written < length) {
        if (stream->pcm_pos == stream->pcm_fill) {
            if (DecoderFinished(stream)) {
                stream->length = _.HostCountToPosition(handle, _.HostStreamCount(handle, 0), 0) + written;
                return written | STREAMPROC_END;
            }
            if (TooLittleReadable(stream))
                return written;

            // Every block the decoder call delivers is appended to pcm.
            stream->pcm_pos = 0;
            stream->pcm_fill = 0;
            FlacResetStall(stream);
            if (stream->resume_pending) {
                // A failed move in Ogg threw libFLAC's read-ahead away; decoding
                // goes on at the sample where it stood. Should that seek fail
                // too, the flush leaves decoding to go on from the source
                // position the move restored.
                stream->resume_pending = 0;
                if (!FLAC__stream_decoder_seek_absolute(stream->decoder, stream->resume_sample))
                    FLAC__stream_decoder_flush(stream->decoder);
                continue;
            }
            if (!FLAC__stream_decoder_process_single(stream->decoder)) {
                // A failed decode is recovered by a flush and the next pass.
                // If it keeps failing while the source stays put, nothing will
                // change, so the stream ends here.
                const uint64_t position = _.FilePosition(stream->file, FILEPOS_CURRENT);
                stuck = (stuck != 0 && position == failed_at) ? stuck + 1 : 1;
                failed_at = position;
                FLAC__stream_decoder_flush(stream->decoder);
                if (stuck >= FLAC_STUCK_RETRIES)
                    stream->halted = 1;
                continue;
            }
            stuck = 0;
        }

        const uint32_t pending = stream->pcm_fill - stream->pcm_pos;
        const uint32_t n = pending < length - written ? pending : length - written;
        memcpy(out + written, stream->pcm + stream->pcm_pos, n);
        written += n;
        stream->pcm_pos += n;
    }
    return written;
}
