/*
 * Turns interleaved samples into a complete FLAC file held in memory, native or Ogg. The metadata
 * objects and settings are prepared first, then the encoder is opened on an EncoderSink, fed in
 * steps and finished, and the sink's bytes are returned. libFLAC accepts settings only before its
 * init call and uses the metadata objects until finish, which fixes that order. A refusal checked
 * on the way ends the process through Fail.
 */
#include "bench_encode.h"

#include "bench_fail.h"
#include "encoder_sink.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>

namespace bench {

Bytes Encode(const std::vector<int32_t> &interleaved, const SignalShape &shape, bool ogg,
             const std::vector<std::string> &comments, size_t picture_bytes)
{
    const uint64_t frames = interleaved.size() / shape.channels;
    FLAC__StreamEncoder *encoder = FLAC__stream_encoder_new();
    FLAC__StreamMetadata *table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    FLAC__StreamMetadata *tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    // The table holds only target sample numbers at this point, one per 10 * rate frames (441,000
    // at 44.1 kHz); libFLAC fills in the byte offsets while it encodes.
    if (!encoder || !table || !tags ||
        !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(table, 10 * shape.rate, frames) ||
        !FLAC__metadata_object_seektable_template_sort(table, true))
        Fail("cannot set up the encoder");
    for (const std::string &text : comments) {
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        // The entry only borrows the string's bytes; as copy is set below, the tags keep a
        // duplicate of their own.
        entry.length = static_cast<FLAC__uint32>(text.size());
        entry.entry = reinterpret_cast<FLAC__byte *>(const_cast<char *>(text.data()));
        if (!FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, /*copy=*/true))
            Fail("cannot add a comment");
    }
    // A front cover of made-up data, as a PICTURE block after the comments.
    FLAC__StreamMetadata *picture = FLAC__metadata_object_new(FLAC__METADATA_TYPE_PICTURE);
    if (!picture)
        Fail("cannot set up the encoder");
    if (picture_bytes != 0) {
        std::vector<FLAC__byte> data(picture_bytes);
        // The fixed start gives the same bytes on every run, the first being 7. The top byte is
        // taken because the low bits of such a generator repeat after short periods.
        uint32_t x = 2024;
        for (FLAC__byte &b : data)
            b = static_cast<FLAC__byte>((x = x * 1103515245u + 12345u) >> 24);
        picture->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
        picture->data.picture.width = 3000;
        picture->data.picture.height = 3000;
        picture->data.picture.depth = 24;
        if (!FLAC__metadata_object_picture_set_mime_type(picture, const_cast<char *>("image/png"), true) ||
            !FLAC__metadata_object_picture_set_data(picture, data.data(), static_cast<FLAC__uint32>(data.size()),
                                                    true))
            Fail("cannot make the picture");
    }
    // The picture comes last so that a count of 2 leaves it out.
    FLAC__StreamMetadata *blocks[] = {tags, table, picture};
    FLAC__stream_encoder_set_channels(encoder, shape.channels);
    FLAC__stream_encoder_set_bits_per_sample(encoder, shape.bits);
    FLAC__stream_encoder_set_sample_rate(encoder, shape.rate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
    FLAC__stream_encoder_set_metadata(encoder, blocks, picture_bytes != 0 ? 3 : 2);
    if (ogg)
        FLAC__stream_encoder_set_ogg_serial_number(encoder, 1);
    using fixtures::EncoderSink;
    EncoderSink sink;
    // Ogg also takes Read, since patching the headers afterwards means reading written pages back.
    const FLAC__StreamEncoderInitStatus init =
        ogg ? FLAC__stream_encoder_init_ogg_stream(encoder, EncoderSink::Read, EncoderSink::Write, EncoderSink::Seek,
                                                   EncoderSink::Tell, nullptr, &sink)
            : FLAC__stream_encoder_init_stream(encoder, EncoderSink::Write, EncoderSink::Seek, EncoderSink::Tell,
                                               nullptr, &sink);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        Fail(std::string("encoder: ") + FLAC__StreamEncoderInitStatusString[init]);
    constexpr uint64_t kStep = 1 << 16;
    // 100,000 frames go in as 65,536 and 34,464. `at` counts frames, hence the scaling by channels
    // to index samples.
    for (uint64_t at = 0; at < frames; at += kStep) {
        const unsigned n = static_cast<unsigned>(std::min(kStep, frames - at));
        if (!FLAC__stream_encoder_process_interleaved(encoder, interleaved.data() + shape.channels * at, n))
            Fail("encoding failed");
    }
    // Finishing flushes the last partial block and seeks back to write the final STREAMINFO and
    // seek table, so the sink's bytes are complete only after it.
    if (!FLAC__stream_encoder_finish(encoder))
        Fail("encoding failed to finish");
    FLAC__stream_encoder_delete(encoder);
    FLAC__metadata_object_delete(table);
    FLAC__metadata_object_delete(tags);
    FLAC__metadata_object_delete(picture);
    return sink.bytes;
}

} // namespace bench
