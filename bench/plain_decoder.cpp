/*
 * Lets libFLAC decode from a byte vector through C callbacks. The constructor passes `this` as the
 * client pointer, and the callbacks that need the object get it back through Self. ReadMetadata,
 * or a caller working on decoder(), drives libFLAC, which then calls Read for bytes and hands
 * results to Metadata and Write. position_ is the one cursor: Read and Seek move it, Tell and Eof
 * report it.
 */
#include "plain_decoder.h"

#include "bench_fail.h"

#include <algorithm>
#include <cstring>

namespace bench {
namespace {

PlainDecoder *Self(void *client)
{
    return static_cast<PlainDecoder *>(client);
}

} // namespace

PlainDecoder::PlainDecoder(const std::vector<uint8_t> &image, bool ogg, bool with_tags) : image_(image)
{
    decoder_ = FLAC__stream_decoder_new();
    if (!decoder_)
        Fail("no decoder");
    // Has to come before the init call, since libFLAC accepts this setting only on an
    // uninitialised decoder.
    if (with_tags)
        FLAC__stream_decoder_set_metadata_respond(decoder_, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    const FLAC__StreamDecoderInitStatus init =
        ogg ? FLAC__stream_decoder_init_ogg_stream(decoder_, Read, Seek, Tell, Length, Eof, Write, Metadata, Error, this)
            : FLAC__stream_decoder_init_stream(decoder_, Read, Seek, Tell, Length, Eof, Write, Metadata, Error, this);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        Fail("libFLAC refuses the file");
}

PlainDecoder::~PlainDecoder()
{
    FLAC__stream_decoder_delete(decoder_);
}

void PlainDecoder::ReadMetadata()
{
    if (!FLAC__stream_decoder_process_until_end_of_metadata(decoder_))
        Fail("libFLAC cannot read the file's metadata");
}

FLAC__StreamDecoderReadStatus PlainDecoder::Read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                                 void *client)
{
    PlainDecoder *self = Self(client);
    // Cannot wrap below zero: Read advances by no more than what is left, and Seek refuses offsets
    // past the end.
    const size_t left = self->image_.size() - self->position_;
    *bytes = std::min(*bytes, left);
    if (*bytes == 0)
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(buffer, self->image_.data() + self->position_, *bytes);
    self->position_ += *bytes;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderSeekStatus PlainDecoder::Seek(const FLAC__StreamDecoder *, FLAC__uint64 offset, void *client)
{
    PlainDecoder *self = Self(client);
    // An offset equal to the size is allowed; the next Read then reports the end of the stream.
    if (offset > self->image_.size())
        return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    self->position_ = offset;
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
}

FLAC__StreamDecoderTellStatus PlainDecoder::Tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *client)
{
    *offset = Self(client)->position_;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus PlainDecoder::Length(const FLAC__StreamDecoder *, FLAC__uint64 *length,
                                                     void *client)
{
    *length = Self(client)->image_.size();
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool PlainDecoder::Eof(const FLAC__StreamDecoder *, void *client)
{
    return Self(client)->position_ >= Self(client)->image_.size();
}

// The samples are not looked at: the floor is what libFLAC costs by itself.
FLAC__StreamDecoderWriteStatus PlainDecoder::Write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                   const FLAC__int32 *const[], void *client)
{
    // blocksize counts samples per channel, so a stereo block of 4096 adds 4096 and not 8192.
    Self(client)->frames_decoded_ += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void PlainDecoder::Metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *client)
{
    // The struct is copied, because libFLAC's metadata object is only good during the callback.
    // Other blocks are passed over.
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        Self(client)->info_ = metadata->data.stream_info;
}

// Does nothing, but has to exist: libFLAC's init refuses a null error callback.
void PlainDecoder::Error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)
{
}

} // namespace bench
