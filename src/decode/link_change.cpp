// Going from one link of a chained Ogg source to another: the decoder set up
// anew for the link, and what the link record answers (the link kind of the
// tag query) brought up to date. Where the links are is the Ogg code's
// (ogg/links.h).
#include "decode/flac_stream.h"
#include "ogg/links.h"

namespace {

// The stream has gone into another link, and the application learns of it
// from the link record.
void Changed(FlacStream *stream)
{
    stream->answers.changes++;
    stream->halted = 0;
    stream->resume_pending = 0;
}

// Ends the stream at a link it cannot carry, which begins at `at`.
void Refuse(FlacStream *stream, uint64_t at)
{
    stream->chain.refused_link = 1;
    stream->chain.refused_at = at;
}

// Links met as they come: the last entry of a full table follows the newest
// link, and the ones between are forgotten.
bool ForgetsLinks(const FlacStream *stream)
{
    return stream->answers.links_met > stream->chain.link_count;
}

} // namespace

bool FlacOggEnterLink(FlacStream *stream, uint32_t index)
{
    FlacOggChain &chain = stream->chain;
    const FlacOggLink &link = chain.links[index];
    if (!_.FileSeek(stream->file, link.start))
        return false;
    stream->carry.pos = stream->carry.fill = 0;
    chain.boundary = 0;
    chain.link = index;
    stream->start = link.start;
    // Reads stop at the link's end when anything follows it.
    stream->read_limit = FlacOggReadLimit(&chain);
    stream->next_sample = 0;
    if (!chain.links_known) {
        // Links met as they come are told apart by the opening pages of the
        // one being played, which the scanner follows from its first page.
        uint32_t serial = 0;
        FLAC__StreamMetadata_StreamInfo info{};
        if (!FlacOggReadGroup(&chain, FlacHeldInput(stream), link.start, &serial, &info, &chain.group_end))
            return false;
        FlacOggScanReset(&chain, link.start, true);
    }
    stream->answers.link_number =
        !chain.links_known && index + 1 == chain.link_count ? stream->answers.links_met - 1 : index;
    bool metadata_read = false;
    const FLAC__StreamDecoderInitStatus init = FlacStartDecoder(stream, &metadata_read);
    return init == FLAC__STREAM_DECODER_INIT_STATUS_OK && metadata_read;
}

bool FlacOggCanMoveAmongLinks(const FlacStream *stream)
{
    return stream->is_ogg && stream->chain.link_count != 0 && (stream->chain.links_known || !ForgetsLinks(stream));
}

bool FlacOggNextLink(FlacStream *stream, StreamHandle handle, uint32_t written)
{
    FlacOggChain &chain = stream->chain;
    if (!stream->is_ogg || chain.refused_link)
        return false;

    // The next link is in the table: all of them are when the links are
    // known; links met as they come are once they have been played through
    // (the stream moved back since).
    const bool listed = chain.link + 1 < chain.link_count &&
                        (chain.links_known || chain.links[chain.link].end != UINT64_MAX);
    if (listed) {
        // However the link ended (its end, a decoder that could not go on),
        // the next one is where the table says.
        if (!FlacOggEnterLink(stream, chain.link + 1))
            return false;
        Changed(stream);
        return true;
    }
    if (chain.links_known) {
        if (chain.refused_at != 0)
            Refuse(stream, chain.refused_at);
        return false;
    }

    if (!chain.boundary || stream->halted ||
        FLAC__stream_decoder_get_state(stream->decoder) != FLAC__STREAM_DECODER_END_OF_STREAM)
        return false;
    // The next link's first page waits at the start of carry.
    const uint64_t at = chain.scan.page_start;
    uint32_t serial = 0;
    uint64_t group_end = 0;
    FLAC__StreamMetadata_StreamInfo next{};
    if (!FlacOggReadGroup(&chain, FlacHeldInput(stream), at, &serial, &next, &group_end) ||
        !FlacOggCanFollow(stream->info, next)) {
        Refuse(stream, at);
        return false;
    }
    const uint64_t position = _.HostCountToPosition(handle, _.HostStreamCount(handle, 0), 0) + written;
    const uint64_t first_sample = position / stream->frame_bytes;
    FlacOggMeetLink(&chain, at, serial, first_sample, group_end);
    stream->start = at;
    stream->read_limit = 0;
    stream->next_sample = 0;
    stream->answers.link_number = stream->answers.links_met++;
    bool metadata_read = false;
    if (FlacStartDecoder(stream, &metadata_read) != FLAC__STREAM_DECODER_INIT_STATUS_OK || !metadata_read)
        return false;
    // The length reaches to the end of the newest link, when it says how
    // long it is, so that moves within what has come are accepted.
    if (stream->info.total_samples != 0)
        stream->length = (first_sample + stream->info.total_samples) * stream->frame_bytes;
    Changed(stream);
    return true;
}
