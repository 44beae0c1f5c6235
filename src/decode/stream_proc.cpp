// The stream procedure: the host pulls output bytes through it.
#include "decode/flac_stream.h"
#include "ogg/links.h"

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

// While the source is still arriving, decode only once the next frame can be
// decoded from what is readable past the read position (FlacReadyBytes), so
// that a decoder call never waits inside libFLAC for a source that reports
// honestly. The difference is taken in 32 bits, so a readable end that wrapped
// below the read position gives a large difference and decoding goes ahead.
//
// A host may keep less than that ahead of the reader (it buffers a network
// source by time, say), and then has no more to give until it is read from.
// So when the readable end has not moved since the last call that held back,
// the host's buffer is as full as it gets and decoding goes ahead with what is
// there; the stall bound and its recovery take care of a frame that is not
// all there. Not while nothing is readable, nor while the end stands where a
// decoder call was last given up for a stall: the source has brought nothing
// since.
bool HoldBack(FlacStream *stream)
{
    FlacArrival &arrival = stream->arrival;
    const uint32_t end = static_cast<uint32_t>(_.FilePosition(stream->file, FILEPOS_READABLE_END));
    const uint32_t current = static_cast<uint32_t>(_.FilePosition(stream->file, FILEPOS_CURRENT));
    const bool settled = arrival.held_back && end == arrival.held_end &&
                         (end != current || _.FileAtEnd(stream->file)) &&
                         !(arrival.gave_up && end == arrival.gave_up_end);
    if (end - current >= arrival.ready_bytes || settled) {
        arrival.held_back = 0;
        arrival.speculative = settled ? 1 : 0;
        return false;
    }
    arrival.held_back = 1;
    arrival.held_end = end;
    return true;
}

// A decoder call given up because a source still arriving delivered nothing
// for too long (a pause, or a readable end that promised more than it gave):
// libFLAC has aborted. The stream does not end while the source is arriving.
// Native FLAC goes back to the first byte of the frame it was decoding, which
// libFLAC never delivered, so decoding goes on at the same sample once data
// comes. Ogg goes back to the start of a page the scanner passed from which
// the next undelivered packet is read again, dropping what went out already
// (trim_before); failing that, to the same sample through a seek when the
// source allows one, else from wherever its next page is found.
void RecoverFromStall(FlacStream *stream, bool know_frame_start, FLAC__uint64 frame_start)
{
    stream->arrival.gave_up = 1;
    stream->arrival.gave_up_end = static_cast<uint32_t>(_.FilePosition(stream->file, FILEPOS_READABLE_END));
    FLAC__stream_decoder_flush(stream->decoder);
    if (!stream->is_ogg) {
        if (know_frame_start)
            _.FileSeek(stream->file, stream->start + frame_start);
        return;
    }
    FlacOggChain &chain = stream->chain;
    uint64_t page = 0;
    if (!chain.links_known && FlacOggResumePoint(&chain, stream->next_sample, &page) &&
        _.FileSeek(stream->file, page)) {
        stream->carry.pos = stream->carry.fill = 0;
        chain.boundary = 0;
        FlacOggScanReset(&chain, page, true);
        stream->trim_before = stream->next_sample;
        return;
    }
    stream->resume_pending = 1;
    stream->resume_sample = stream->next_sample;
}

} // namespace

// Delivers up to `length` bytes: what is left in pcm first, then one decoded
// frame at a time, converted straight into the buffer where it fits. Returns
// the bytes written, with STREAMPROC_END once the decoder has finished and
// every converted byte has gone out; then the stream's length becomes the
// exact count of bytes it produced. A short count without the end flag means
// the source has too little readable for now.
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
                // A chained Ogg source goes on into its next link, once enough
                // of it is readable to read its opening pages.
                if (stream->chain.boundary && _.FilePosition(stream->file, FILEPOS_PENDING) != 0 &&
                    HoldBack(stream))
                    return written;
                if (FlacOggNextLink(stream, handle, written))
                    continue;
                stream->length = _.HostCountToPosition(handle, _.HostStreamCount(handle, 0), 0) + written;
                return written | STREAMPROC_END;
            }
            const bool arriving = _.FilePosition(stream->file, FILEPOS_PENDING) != 0;
            stream->arrival.speculative = 0;
            if (arriving && HoldBack(stream))
                return written;
            // Where the next native frame starts, for going back there should
            // the source stall part of the way into it.
            FLAC__uint64 frame_start = 0;
            const bool know_frame_start = arriving && !stream->is_ogg &&
                                          FLAC__stream_decoder_get_decode_position(stream->decoder, &frame_start);

            // Every block the decoder call delivers is appended to pcm.
            stream->pcm_pos = 0;
            stream->pcm_fill = 0;
            FlacResetStall(stream);
            if (stream->resume_pending) {
                // libFLAC's read-ahead in Ogg was thrown away (a failed move, a
                // stalled source); decoding goes on at the sample where it
                // stood. Should that seek fail, the flush leaves decoding to go
                // on from where the source stands; should the source stall
                // again, it is tried again on the next call.
                if (FLAC__stream_decoder_seek_absolute(stream->decoder, stream->resume_sample)) {
                    stream->resume_pending = 0;
                } else {
                    FLAC__stream_decoder_flush(stream->decoder);
                    if (stream->arrival.stalled)
                        return written;
                    stream->resume_pending = 0;
                }
                continue;
            }
            // The call's blocks go straight into the buffer while they fit
            // (FlacWriteCallback); what does not fit waits in pcm.
            stream->direct.out = out + written;
            stream->direct.room = length - written;
            stream->direct.fill = 0;
            FlacDamageCallBegins(stream);
            const bool decoded = FLAC__stream_decoder_process_single(stream->decoder);
            FlacDamageCallEnds(stream);
            written += stream->direct.fill;
            stream->direct.out = nullptr;
            if (!decoded) {
                if (stream->arrival.stalled) {
                    RecoverFromStall(stream, know_frame_start, frame_start);
                    return written;
                }
                // libFLAC also answers false for a subframe it cannot parse,
                // and then stands searching for the next frame with the rest
                // of its read-ahead intact; every such pass consumes input.
                // A flush here would throw away as much as the source's last
                // reads brought, so what plays after the damage would depend
                // on how the source delivers.
                if (FLAC__stream_decoder_get_state(stream->decoder) == FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC)
                    continue;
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
