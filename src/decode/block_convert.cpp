// Block conversion: libFLAC's decoded blocks into the stream's output form.
//
// libFLAC hands one array of right-aligned signed samples per channel; the
// output is interleaved sample by sample (L0 R0 L1 R1 ...) in one of three
// forms, chosen by the stream's flag word with float first:
//   float   s x 2^-(d-1) in single precision, d the depth. The scale is a power
//           of two, so the product is exact and full scale maps onto [-1, 1]:
//           -2^(d-1) gives -1.0; from depth 26 up the largest sample rounds to
//           2^(d-1) on its way to float and so gives exactly 1.0.
//   8-bit   depth 8 only: the sample's low 8 bits with the top bit inverted
//           (s + 128), unsigned.
//   16-bit  every other depth: d = 16 as is; d > 16 shifted right arithmetically
//           by d - 16 (the top 16 bits, rounded toward minus infinity, no
//           dither); d < 16 shifted left by 16 - d, so that full scale stays
//           full scale (12-bit 2047 becomes 32752).
// Depth and channel count are STREAMINFO's. A frame with fewer channels gives
// the missing ones silence; the extra channels of a frame with more are dropped.
#include "decode/flac_stream.h"

#include <string.h>

namespace {

template <typename Sample, typename Convert>
void Interleave(Sample *out, const FLAC__int32 *const src[], uint32_t present, uint32_t channels,
                uint32_t blocksize, Convert convert)
{
    if (present == 2 && channels == 2) {
        const FLAC__int32 *left = src[0];
        const FLAC__int32 *right = src[1];
        for (uint32_t i = 0; i < blocksize; i++) {
            out[2 * i] = convert(left[i]);
            out[2 * i + 1] = convert(right[i]);
        }
        return;
    }
    for (uint32_t i = 0; i < blocksize; i++, out += channels)
        for (uint32_t c = 0; c < present; c++)
            out[c] = convert(src[c][i]);
}

template <typename Sample>
void Silence(Sample *out, uint32_t present, uint32_t channels, uint32_t blocksize, Sample silence)
{
    for (uint32_t i = 0; i < blocksize; i++, out += channels)
        for (uint32_t c = present; c < channels; c++)
            out[c] = silence;
}

template <typename Sample, typename Convert>
void Store(uint8_t *pcm, const FLAC__int32 *const src[], uint32_t present, uint32_t channels, uint32_t blocksize,
           Sample silence, Convert convert)
{
    Sample *out = reinterpret_cast<Sample *>(pcm);
    Interleave(out, src, present, channels, blocksize, convert);
    if (present < channels)
        Silence(out, present, channels, blocksize, silence);
}

} // namespace

void FlacConvertBlock(FlacStream *stream, const FLAC__int32 *const channels[], uint32_t frame_channels,
                      uint32_t blocksize)
{
    const uint32_t out_channels = stream->info.channels;
    const uint32_t present = frame_channels < out_channels ? frame_channels : out_channels;
    const uint32_t depth = stream->info.bits_per_sample;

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
    uint8_t *out = stream->pcm + used;

    if (stream->flags & FLAG_FLOAT_SAMPLES) {
        const float scale = 1.0f / static_cast<float>(uint64_t{1} << (depth - 1));
        Store<float>(out, channels, present, out_channels, blocksize, 0.0f,
                     [scale](FLAC__int32 s) { return static_cast<float>(s) * scale; });
    } else if (depth == 8) {
        Store<uint8_t>(out, channels, present, out_channels, blocksize, uint8_t{0x80},
                       [](FLAC__int32 s) { return static_cast<uint8_t>((static_cast<uint32_t>(s) ^ 0x80u) & 0xFFu); });
    } else if (depth == 16) {
        Store<int16_t>(out, channels, present, out_channels, blocksize, int16_t{0},
                       [](FLAC__int32 s) { return static_cast<int16_t>(s); });
    } else if (depth > 16) {
        const uint32_t shift = depth - 16;
        Store<int16_t>(out, channels, present, out_channels, blocksize, int16_t{0},
                       [shift](FLAC__int32 s) { return static_cast<int16_t>(s >> shift); });
    } else {
        const uint32_t shift = 16 - depth;
        Store<int16_t>(out, channels, present, out_channels, blocksize, int16_t{0},
                       [shift](FLAC__int32 s) { return static_cast<int16_t>(static_cast<uint32_t>(s) << shift); });
    }

    stream->pcm_fill = static_cast<uint32_t>(used + static_cast<size_t>(blocksize) * stream->frame_bytes);
}

FLAC__StreamDecoderWriteStatus FlacWriteCallback(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                 const FLAC__int32 *const buffer[], void *client_data)
{
    FlacStream *stream = static_cast<FlacStream *>(client_data);
    FlacConvertBlock(stream, buffer, frame->header.channels, frame->header.blocksize);
    stream->next_sample = frame->header.number.sample_number + frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
