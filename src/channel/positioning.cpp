// Sample-exact moves. The byte position becomes a sample number and libFLAC's
// seek finds the frame holding it; the seek hands that frame, trimmed to start
// at the target, to the write callback, so pcm holds the target frame onward
// when the seek returns.
#include "decode/flac_stream.h"
#include "ogg/links.h"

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

namespace {

uint64_t Refuse()
{
    _.HostSetError(ERR_BAD_POSITION);
    return UINT64_MAX;
}

// Where a move lands: the link that holds the target (always 0 but for
// chained Ogg sources) and the target's sample number within it, as libFLAC
// numbers the samples of that link. False when no link known holds it, or it
// is at or past the link's known total, which libFLAC would refuse.
bool Locate(const FlacStream *stream, uint64_t sample, uint32_t *link, uint64_t *local)
{
    const FlacOggChain &chain = stream->chain;
    if (!stream->is_ogg || chain.link_count == 0) {
        *link = 0;
        *local = sample;
        return stream->info.total_samples == 0 || sample < stream->info.total_samples;
    }
    // Links met as they come can be moved among while the table holds every
    // one met so far; past that, only the one being played can be moved in.
    *link = FlacOggCanMoveAmongLinks(stream) ? FlacOggLinkOf(&chain, sample) : chain.link;
    if (*link >= chain.link_count || sample < chain.links[*link].first_sample)
        return false;
    *local = sample - chain.links[*link].first_sample;
    // The link's own count where it is known: all of them when the links are
    // known, those played through when they are met as they come. Else the
    // STREAMINFO of the one being played; a link met but not being played
    // gives none, and libFLAC's seek decides.
    const FlacOggLink &target = chain.links[*link];
    uint64_t total = 0;
    if (chain.links_known ? chain.link_count > 1 : target.end != UINT64_MAX)
        total = target.samples;
    else if (*link == chain.link)
        total = stream->info.total_samples;
    return total == 0 || *local < total;
}

} // namespace

// The mode is not looked at, and the position test is not repeated: the seek
// decides. Returns the position as asked (not rounded to a frame), or all
// ones. A failed move changes nothing the application can see: the bytes not
// yet delivered stay in pcm, the tags stay, and decoding goes on where it
// stood, so the next byte delivered is the one that would have come without
// the move.
uint64_t FlacSetPosition(void *inst, uint64_t position, uint32_t)
{
    FlacStream *stream = static_cast<FlacStream *>(inst);
    const uint64_t sample = position / stream->frame_bytes;

    // Moves that libFLAC would refuse, and a source that cannot move at all
    // (it refuses to move to where it stands), are refused before anything is
    // touched.
    uint32_t link = 0;
    uint64_t local = 0;
    if (!Locate(stream, sample, &link, &local))
        return Refuse();
    const uint64_t restore = _.FilePosition(stream->file, FILEPOS_CURRENT);
    if (!_.FileSeek(stream->file, restore))
        return Refuse();

    // Where decoding stands, for putting it back should the seek fail: the
    // byte where the next native frame starts (libFLAC knows it for native
    // FLAC only), or the sample after the last block.
    const uint32_t from = stream->chain.link;
    const bool was_finished = stream->halted ||
                              FLAC__stream_decoder_get_state(stream->decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
    FLAC__uint64 next_frame_at = 0;
    const bool know_next_frame =
        !stream->is_ogg && FLAC__stream_decoder_get_decode_position(stream->decoder, &next_frame_at);
    const uint32_t kept_pos = stream->pcm_pos, kept_fill = stream->pcm_fill;
    const uint64_t kept_next = stream->next_sample;

    // The seek hands the target frame, trimmed to start at the target, to the
    // write callback, which puts it at the start of pcm. libFLAC writes only
    // once it has found the target, and then the seek succeeds, so a failed
    // seek leaves the bytes of pcm as they were. A move into another link
    // sets the decoder up for that link first.
    stream->pcm_pos = 0;
    stream->pcm_fill = 0;
    const uint64_t kept_trim = stream->trim_before;
    stream->trim_before = 0;
    bool landed = false;
    if (link != from) {
        landed = FlacOggEnterLink(stream, link);
    } else {
        FLAC__stream_decoder_flush(stream->decoder);
        landed = true;
    }
    FlacResetStall(stream);
    if (landed && FLAC__stream_decoder_seek_absolute(stream->decoder, local)) {
        stream->halted = 0;
        stream->resume_pending = 0;
        // A chain that had ended at a link it cannot carry plays up to it
        // again.
        stream->chain.refused_link = 0;
        if (link != from)
            stream->answers.changes++;
        return position;
    }

    // Should a seek ever write and still fail, what pcm held is gone.
    const bool pcm_kept = stream->pcm_fill == 0;
    stream->pcm_pos = pcm_kept ? kept_pos : 0;
    stream->pcm_fill = pcm_kept ? kept_fill : 0;
    if (link != from && !FlacOggEnterLink(stream, from)) {
        // The link played before cannot be had again: nothing more can be.
        stream->halted = 1;
        return Refuse();
    }
    stream->next_sample = kept_next;
    if (link == from)
        stream->trim_before = kept_trim;
    // Out of the seek error, which libFLAC does not decode from.
    FLAC__stream_decoder_flush(stream->decoder);
    if (was_finished) {
        // Everything had been decoded: the stream (or this link) ends once
        // pcm is delivered.
        stream->halted = 1;
        _.FileSeek(stream->file, restore);
    } else if (know_next_frame && _.FileSeek(stream->file, stream->start + next_frame_at)) {
        // The flushed decoder reads the next frame from its first byte.
    } else {
        _.FileSeek(stream->file, restore);
        if (stream->is_ogg && (!stream->resume_pending || link != from)) {
            stream->resume_pending = 1;
            stream->resume_sample = kept_next;
        }
    }
    return Refuse();
}
