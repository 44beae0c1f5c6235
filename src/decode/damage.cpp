// Counting the damage a stream meets, as it decodes: libFLAC's reports, and
// the blocks of silence it delivers in place of audio it could not decode.
// Everything is counted into the record's plain fields; the tag query makes
// the copy it hands out (channel/damage_answer.cpp).
#include "decode/flac_stream.h"

namespace {

// The output sample frame the stream stands at: the first not yet delivered.
// libFLAC numbers the samples of each Ogg link from 0.
uint64_t OutputFrame(const FlacStream *stream)
{
    const FlacOggChain &chain = stream->chain;
    const uint64_t link_first = stream->is_ogg && chain.link_count != 0 ? chain.links[chain.link].first_sample : 0;
    return link_first + stream->next_sample;
}

uint64_t Reports(const ZevoFlacDamage &counts)
{
    return counts.lost_sync + counts.bad_header + counts.crc_mismatch + counts.unparseable + counts.bad_metadata;
}

void NoteFirst(FlacStream *stream, uint32_t kind, uint64_t at)
{
    ZevoFlacDamage &counts = stream->damage.counts;
    if (counts.first_kind != ZEVOFLAC_DAMAGE_NONE)
        return;
    counts.first_kind = kind;
    counts.first_frame = at;
}

// libFLAC's own mark of the blocks it makes up for missing frames: every
// subframe a constant 0 and a footer CRC of 0. A seek's first block, trimmed
// to the target, carries a CRC of 0 too, which is why only blocks of the
// stream procedure's decoder call are looked at.
bool LooksMadeUp(const FLAC__Frame *frame)
{
    if (frame->footer.crc != 0)
        return false;
    for (uint32_t c = 0; c < frame->header.channels && c < FLAC__MAX_CHANNELS; c++)
        if (frame->subframes[c].type != FLAC__SUBFRAME_TYPE_CONSTANT || frame->subframes[c].data.constant.value != 0)
            return false;
    return true;
}

// The pending block filled a gap.
void CountPendingFilled(FlacStream *stream)
{
    FlacDamage &damage = stream->damage;
    if (damage.pending_frames == 0)
        return;
    NoteFirst(stream, ZEVOFLAC_DAMAGE_MISSING_FRAMES, damage.pending_at);
    damage.counts.filled_frames += damage.pending_frames;
    damage.pending_frames = 0;
}

} // namespace

void FlacCountReport(FlacStream *stream, FLAC__StreamDecoderErrorStatus status)
{
    FlacDamage &damage = stream->damage;
    ZevoFlacDamage &counts = damage.counts;
    uint64_t *count = &counts.lost_sync; // also for a kind a later libFLAC may add
    uint32_t kind = ZEVOFLAC_DAMAGE_LOST_SYNC;
    damage.crc_pending = 0;
    switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
        count = &counts.bad_header;
        kind = ZEVOFLAC_DAMAGE_BAD_HEADER;
        break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
        count = &counts.crc_mismatch;
        kind = ZEVOFLAC_DAMAGE_CRC_MISMATCH;
        // libFLAC before 1.4 delivers the frame next, as silence of its
        // length; 1.4 drops it, reports the search for the next frame and
        // fills the gap.
        damage.crc_pending = 1;
        break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
        count = &counts.unparseable;
        kind = ZEVOFLAC_DAMAGE_UNPARSEABLE;
        break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_METADATA:
        count = &counts.bad_metadata;
        kind = ZEVOFLAC_DAMAGE_BAD_METADATA;
        break;
    default:
        break;
    }
    NoteFirst(stream, kind, OutputFrame(stream));
    (*count)++;
}

// Called before next_sample moves past the block, so that a gap's first
// block marks where the gap begins.
void FlacCountBlock(FlacStream *stream, const FLAC__Frame *frame, uint32_t blocksize)
{
    FlacDamage &damage = stream->damage;
    if (!damage.in_call)
        return;
    // A block after one that looked made up: that one filled a gap.
    CountPendingFilled(stream);
    const bool made_up = LooksMadeUp(frame);
    if (damage.crc_pending && !made_up)
        damage.counts.filled_frames += blocksize; // the frame whose CRC failed, as silence
    damage.crc_pending = 0;
    if (made_up) {
        damage.pending_frames = blocksize;
        damage.pending_at = OutputFrame(stream);
        damage.reports_at_pending = Reports(damage.counts);
    }
}

void FlacDamageCallBegins(FlacStream *stream)
{
    stream->damage.in_call = 1;
    stream->damage.pending_frames = 0;
    stream->damage.crc_pending = 0;
}

// The call's last block looked made up. libFLAC delivers one frame per call,
// after the blocks of any gap before it; so that block was a frame of
// silence of the file's own, unless the call went on to report damage (the
// frame after the gap could not be decoded).
void FlacDamageCallEnds(FlacStream *stream)
{
    FlacDamage &damage = stream->damage;
    if (Reports(damage.counts) > damage.reports_at_pending)
        CountPendingFilled(stream);
    damage.pending_frames = 0;
    damage.crc_pending = 0;
    damage.in_call = 0;
}
