// The link record: which link of a chained Ogg source the stream plays, where
// it begins, how many links are known, and where the stream ended at one it
// cannot carry. Applications learn of link changes from it, through the tag
// query every host forwards to the plugin.
#include "decode/flac_stream.h"

#include <string.h>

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

// A record handed out never changes: a new state is a new record, kept with
// the others until the stream is freed, and counted against the bound on
// what is kept.
const char *FlacLinkAnswer(FlacStream *stream)
{
    const ZevoFlacLink now = Now(stream);
    const ZevoFlacLink *last = stream->answers.link_record;
    if (last && memcmp(last, &now, sizeof now) == 0)
        return reinterpret_cast<const char *>(last);
    void *record = FlacAnswerAlloc(sizeof now);
    if (!record)
        return nullptr;
    memcpy(record, &now, sizeof now);
    const void *given = FlacHandOut(stream, record, TAGS_FLAC_LINK, true);
    if (!given) {
        FlacAnswerFree(record);
        return nullptr;
    }
    stream->answers.link_record = static_cast<const ZevoFlacLink *>(given);
    return static_cast<const char *>(given);
}
