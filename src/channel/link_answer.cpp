// The link record: which link of a chained Ogg source the stream plays, where
// it begins, how many links are known, and where the stream ended at one it
// cannot carry. Applications learn of link changes from it, through the tag
// query every host forwards to the plugin.
#include "decode/flac_stream.h"

namespace {

ZevoFlacLink Now(const FlacStream *stream)
{
    ZevoFlacLink record{};
    const FlacOggChain &chain = stream->chain;
    record.link = stream->answers.link_number;
    record.changes = stream->answers.changes;
    record.source_offset = stream->start;
    if (!stream->is_ogg || chain.link_count == 0) {
        record.links = 1;
        record.all_known = 1;
        return record;
    }
    record.links = stream->answers.links_met;
    record.all_known = chain.links_known;
    record.position = chain.links[chain.link].first_sample * stream->frame_bytes;
    record.refused = chain.refused_link;
    record.refused_offset = chain.refused_at;
    return record;
}

} // namespace

const char *FlacLinkAnswer(FlacStream *stream)
{
    const ZevoFlacLink now = Now(stream);
    return static_cast<const char *>(
        FlacRecordAnswer(stream, &now, sizeof now, TAGS_FLAC_LINK, &stream->answers.link_record));
}
