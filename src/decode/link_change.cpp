// Going from one link of a chained Ogg source to another: the decoder set up
// anew for the link, and the host told where it begins. Where the links are is
// the Ogg code's (ogg/links.h).
#include "decode/flac_stream.h"
#include "ogg/links.h"

namespace {

void Tell(FlacStream *stream, StreamHandle handle, uint64_t position, uint64_t source_offset, uint32_t flags)
{
    _.HostStreamLink(handle, stream->chain.link, position, source_offset, flags);
}

// Ends the stream at a link it cannot carry, which begins at `at`.
void Refuse(FlacStream *stream, StreamHandle handle, uint64_t position, uint64_t at)
{
    stream->chain.refused_link = 1;
    stream->chain.refused_at = at;
    Tell(stream, handle, position, at, ZEVO_LINK_REFUSED);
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
    bool metadata_read = false;
    const FLAC__StreamDecoderInitStatus init = FlacStartDecoder(stream, &metadata_read);
    return init == FLAC__STREAM_DECODER_INIT_STATUS_OK && metadata_read;
}

bool FlacOggNextLink(FlacStream *stream, StreamHandle handle, uint32_t written)
{
    FlacOggChain &chain = stream->chain;
    if (!stream->is_ogg || chain.refused_link)
        return false;
    const uint64_t position = _.HostCountToPosition(handle, _.HostStreamCount(handle, 0), 0) + written;

    if (chain.links_known) {
        // However the link ended (its end, a decoder that could not go on),
        // the next one is where the table says.
        if (chain.link + 1 < chain.link_count) {
            if (!FlacOggEnterLink(stream, chain.link + 1))
                return false;
            stream->halted = 0;
            stream->resume_pending = 0;
            Tell(stream, handle, position, stream->start, 0);
            return true;
        }
        if (chain.refused_at != 0)
            Refuse(stream, handle, position, chain.refused_at);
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
        Refuse(stream, handle, position, at);
        return false;
    }
    FlacOggMeetLink(&chain, at, serial, position / stream->frame_bytes, group_end);
    stream->start = at;
    stream->next_sample = 0;
    bool metadata_read = false;
    if (FlacStartDecoder(stream, &metadata_read) != FLAC__STREAM_DECODER_INIT_STATUS_OK || !metadata_read)
        return false;
    Tell(stream, handle, position, at, 0);
    return true;
}
