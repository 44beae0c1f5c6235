// Reading a picture's data when it is first asked for. The decoder's source
// is moved to the picture and back to where the decoder's next read will
// continue, between two decoder calls: libFLAC keeps what it has read ahead,
// the carry stands before the read position, and neither is touched, so
// playback goes on with the very bytes it would have had.
#include "decode/flac_stream.h"
#include "decode/pictures.h"

#include <string.h>

namespace {

// Fills dest[0, bytes) from the source's read position on; false when the
// source ends or fails first.
bool ReadWhole(HostFile file, uint8_t *dest, uint64_t bytes)
{
    constexpr uint32_t kMostRead = 1u << 20;
    while (bytes != 0) {
        const uint32_t ask = bytes < kMostRead ? static_cast<uint32_t>(bytes) : kMostRead;
        const uint32_t got = _.FileRead(file, dest, ask);
        if (got == 0 || got > ask)
            return false;
        dest += got;
        bytes -= got;
    }
    return true;
}

// ---- Ogg: a decoder of its own over the link's opening packets -------------

// libFLAC reads the link's metadata once more, from its first page (where
// the source stands when it is called), and hands over the PICTURE packet
// wanted, whose data is copied into the answer.
struct OggRead {
    HostFile file;
    uint64_t limit;  // the link's end, 0 for none
    uint32_t wanted; // the ordinal of the PICTURE packet
    uint32_t seen;
    ZevoFlacPicture *answer;
    bool done;
};

OggRead *Of(void *client_data)
{
    return static_cast<OggRead *>(client_data);
}

FLAC__StreamDecoderReadStatus OggReadBytes(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                           void *client_data)
{
    OggRead *read = Of(client_data);
    if (read->done)
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT; // nothing more is wanted
    uint64_t want = *bytes > UINT32_MAX ? UINT32_MAX : *bytes;
    if (read->limit != 0) {
        const uint64_t at = _.FilePosition(read->file, FILEPOS_CURRENT);
        if (at >= read->limit) {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        if (want > read->limit - at)
            want = read->limit - at;
    }
    const uint32_t got = want ? _.FileRead(read->file, buffer, static_cast<uint32_t>(want)) : 0;
    *bytes = got > want ? want : got;
    return *bytes ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus OggWrite(const FLAC__StreamDecoder *, const FLAC__Frame *, const FLAC__int32 *const[],
                                        void *)
{
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT; // the audio is not wanted
}

void OggMetadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *client_data)
{
    OggRead *read = Of(client_data);
    if (metadata->type != FLAC__METADATA_TYPE_PICTURE || read->done)
        return;
    const FLAC__StreamMetadata_Picture &picture = metadata->data.picture;
    if (read->seen++ != read->wanted)
        return;
    // The same packet gives the same picture; anything else is not it.
    if (picture.data_length == read->answer->data_bytes && picture.type == read->answer->type) {
        memcpy(const_cast<unsigned char *>(read->answer->data), picture.data, picture.data_length);
        read->done = true;
    }
}

void OggError(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)
{
}

bool ReadOggPicture(FlacStream *stream, const FlacPictureEntry &entry, ZevoFlacPicture *answer)
{
    FLAC__StreamDecoder *decoder = FlacNewDecoder();
    if (!decoder)
        return false;
    OggRead read{stream->file, stream->read_limit, entry.ogg_ordinal, 0, answer, false};
    const FlacOggChain &chain = stream->chain;
    if (chain.links)
        FLAC__stream_decoder_set_ogg_serial_number(decoder, static_cast<long>(chain.links[chain.link].serial));
    FLAC__stream_decoder_set_metadata_respond(decoder, FLAC__METADATA_TYPE_PICTURE);
    if (FLAC__stream_decoder_init_ogg_stream(decoder, OggReadBytes, nullptr, nullptr, nullptr, nullptr, OggWrite,
                                             OggMetadata, OggError, &read) == FLAC__STREAM_DECODER_INIT_STATUS_OK)
        FLAC__stream_decoder_process_until_end_of_metadata(decoder);
    FLAC__stream_decoder_delete(decoder);
    return read.done;
}

bool ReadCommentPicture(const FlacPictureEntry &entry, ZevoFlacPicture *answer)
{
    // The whole body, head and data, decoded into the answer's data area
    // would not fit; decode it in pieces and keep the data part.
    const uint64_t body_bytes = [&] {
        uint64_t bytes = 0;
        FlacBase64Bytes(entry.comment, entry.comment_bytes, &bytes);
        return bytes;
    }();
    const uint64_t head_bytes = body_bytes - answer->data_bytes;
    // Whole groups of four characters give three bytes each: start at the
    // group that holds the first byte of data.
    const size_t first_group = static_cast<size_t>(head_bytes / 3);
    const size_t skip = static_cast<size_t>(head_bytes % 3);
    uint8_t *out = const_cast<unsigned char *>(answer->data);
    uint8_t first[3];
    const char *text = entry.comment + first_group * 4;
    const size_t text_bytes = entry.comment_bytes - first_group * 4;
    if (skip != 0) {
        if (!FlacBase64Decode(text, text_bytes < 4 ? text_bytes : 4, first, 3))
            return false;
        const size_t from_first = 3 - skip < answer->data_bytes ? 3 - skip : static_cast<size_t>(answer->data_bytes);
        memcpy(out, first + skip, from_first);
        if (text_bytes <= 4)
            return from_first == answer->data_bytes;
        return FlacBase64Decode(text + 4, text_bytes - 4, out + from_first,
                                static_cast<size_t>(answer->data_bytes - from_first));
    }
    return FlacBase64Decode(text, text_bytes, out, static_cast<size_t>(answer->data_bytes));
}

} // namespace

bool FlacReadPictureData(FlacStream *stream, const FlacPictureEntry &entry, ZevoFlacPicture *answer)
{
    if (entry.origin == FLAC_PICTURE_COMMENT)
        return ReadCommentPicture(entry, answer);
    const uint64_t back = _.FilePosition(stream->file, FILEPOS_CURRENT);
    // A source that will not move now (a network source whose server takes
    // no ranges) stays where it was, and playback goes on.
    const bool native = entry.origin == FLAC_PICTURE_NATIVE;
    if (!_.FileSeek(stream->file, native ? entry.data_at : stream->start))
        return false;
    const bool read = native ? ReadWhole(stream->file, const_cast<unsigned char *>(answer->data), answer->data_bytes)
                             : ReadOggPicture(stream, entry, answer);
    // One that moved there and cannot go back leaves the decoder nowhere to
    // read on from: the stream ends there, as after a failed read, until a
    // move.
    if (!_.FileSeek(stream->file, back))
        stream->halted = 1;
    return read;
}
