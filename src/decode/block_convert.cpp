// Block conversion: libFLAC's decoded blocks into the stream's output form
// (the forms and their rules: convert/kernels.cpp), either straight into the
// host's buffer or into pcm.
//
// Depth and channel count are STREAMINFO's. A frame with fewer channels gives
// the missing ones silence; the extra channels of a frame with more are dropped.
#include "convert/kernels.h"
#include "decode/flac_stream.h"

namespace {

FlacBlockLayout LayoutOf(const FlacStream *stream, uint32_t frame_channels)
{
    FlacBlockLayout layout;
    layout.form = (stream->flags & FLAG_FLOAT_SAMPLES) ? FLAC_FORM_FLOAT
                  : stream->info.bits_per_sample == 8  ? FLAC_FORM_U8
                                                       : FLAC_FORM_S16;
    layout.depth = stream->info.bits_per_sample;
    layout.channels = stream->info.channels;
    layout.present = frame_channels < layout.channels ? frame_channels : layout.channels;
    return layout;
}

} // namespace

void FlacConvertBlock(FlacStream *stream, const FLAC__int32 *const channels[], uint32_t frame_channels,
                      uint32_t blocksize)
{
    // pcm grows when a block is longer than STREAMINFO announced (or it
    // announced a maximum of 0), and when one decoder call delivers several
    // blocks. libFLAC bounds the silence it fills a gap with (5 seconds or 50
    // blocks), so growth is bounded too; it doubles to keep reallocation rare.
    // If the storage cannot be had, the whole frames that fit are delivered
    // and the rest of the block is dropped.
    const size_t used = stream->pcm_fill;
    const size_t needed = used + static_cast<size_t>(blocksize) * stream->frame_bytes;
    if (needed > UINT32_MAX - stream->frame_bytes) {
        blocksize = 0; // pcm_fill counts in 32 bits; libFLAC's bounds keep far below
    } else if (needed > stream->pcm_capacity) {
        const size_t doubled = stream->pcm_capacity * 2;
        if (!FlacReservePcm(stream, doubled > needed ? doubled : needed)) {
            const size_t room = stream->pcm_capacity > used ? stream->pcm_capacity - used : 0;
            blocksize = stream->frame_bytes ? static_cast<uint32_t>(room / stream->frame_bytes) : 0;
        }
    }
    if (blocksize != 0)
        FlacConvertSamples(stream->pcm + used, channels, LayoutOf(stream, frame_channels), blocksize);
    stream->pcm_fill = static_cast<uint32_t>(used + static_cast<size_t>(blocksize) * stream->frame_bytes);
}

// While the stream procedure's decoder call runs, `direct.out` points into the
// host's buffer. Its blocks go there, converted once, for as long as every
// block so far has: the whole frames of a block that fit go straight there,
// and the rest of the block, and every later block of the call, goes to pcm,
// so that the host still receives them in order. At every other time (a seek,
// the metadata pass) blocks go to pcm.
FLAC__StreamDecoderWriteStatus FlacWriteCallback(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                 const FLAC__int32 *const buffer[], void *client_data)
{
    FlacStream *stream = static_cast<FlacStream *>(client_data);
    const uint32_t frame_channels = frame->header.channels;
    const uint64_t first = frame->header.number.sample_number;
    uint32_t blocksize = frame->header.blocksize;
    const FLAC__int32 *from[FLAC__MAX_CHANNELS];
    if (stream->trim_before != 0) {
        // Decoding went back to an earlier page: what was delivered before is
        // not delivered again.
        if (first + blocksize <= stream->trim_before)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        const uint32_t skip = first < stream->trim_before ? static_cast<uint32_t>(stream->trim_before - first) : 0;
        for (uint32_t c = 0; c < frame_channels && c < FLAC__MAX_CHANNELS; c++)
            from[c] = buffer[c] + skip;
        buffer = from;
        blocksize -= skip;
        stream->trim_before = 0;
    }
    FlacCountBlock(stream, frame, blocksize);
    uint32_t straight = 0; // sample frames of the block put in the host's buffer
    if (stream->direct.out != nullptr && stream->pcm_fill == 0 && stream->frame_bytes != 0) {
        const uint32_t room = (stream->direct.room - stream->direct.fill) / stream->frame_bytes;
        straight = blocksize < room ? blocksize : room;
        if (straight != 0) {
            FlacConvertSamples(stream->direct.out + stream->direct.fill, buffer, LayoutOf(stream, frame_channels),
                               straight);
            stream->direct.fill += straight * stream->frame_bytes;
        }
    }
    if (straight < blocksize) {
        const FLAC__int32 *rest[FLAC__MAX_CHANNELS];
        for (uint32_t c = 0; c < frame_channels && c < FLAC__MAX_CHANNELS; c++)
            rest[c] = buffer[c] + straight;
        FlacConvertBlock(stream, straight ? rest : buffer, frame_channels, blocksize - straight);
    }
    stream->next_sample = first + frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
