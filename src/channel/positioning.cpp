// Sample-exact moves. The byte position becomes a sample number and libFLAC's
// seek finds the frame holding it; the seek hands that frame, trimmed to start
// at the target, to the write callback, so pcm holds the target frame onward
// when the seek returns.
#include "decode/flac_stream.h"

// Only the low 8 bits of the mode are looked at. The length is the one the
// length query gives, so a stream without a total sample count accepts no
// position until it has been played to its end.
int FlacCanSetPosition(void *inst, uint64_t position, uint32_t mode)
{
    if ((mode & 0xFFu) != POS_BYTES) {
        _.HostSetError(ERR_MODE_UNAVAILABLE);
        return 0;
    }
    if (position < FlacGetLength(inst, POS_BYTES))
        return 1;
    _.HostSetError(ERR_BAD_POSITION);
    return 0;
}

// The mode is not looked at, and the position test is not repeated: the seek
// alone decides. Returns the position as asked (not rounded to a frame), or
// all ones with pcm empty and the source back where it was.
uint64_t FlacSetPosition(void *inst, uint64_t position, uint32_t)
{
    FlacStream *stream = static_cast<FlacStream *>(inst);

    // Dropped before the seek, which refills pcm with the target frame.
    stream->pcm_pos = 0;
    stream->pcm_fill = 0;
    // Leaves end of stream and an earlier failed seek behind; the seek starts
    // from frame search.
    FLAC__stream_decoder_flush(stream->decoder);
    stream->halted = 0;

    const uint64_t restore = _.FilePosition(stream->file, FILEPOS_CURRENT);
    const uint64_t sample = position / stream->frame_bytes;
    FlacResetStall(stream);
    if (FLAC__stream_decoder_seek_absolute(stream->decoder, sample))
        return position;

    // A seek that failed part of the way may have filled pcm already.
    stream->pcm_pos = 0;
    stream->pcm_fill = 0;
    _.FileSeek(stream->file, restore);
    _.HostSetError(ERR_BAD_POSITION);
    return UINT64_MAX;
}
