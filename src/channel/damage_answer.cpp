// The damage record: what the stream has met of damaged data so far, for an
// application to tell a file that played whole from one that played through
// damage. Counted while decoding (decode/damage.cpp); handed out here.
#include "decode/flac_stream.h"

#include <string.h>

// As the link record: a copy handed out never changes; new counts are a new
// copy, kept with the others until the stream is freed and counted against
// the bound on what is kept.
const char *FlacDamageAnswer(FlacStream *stream)
{
    ZevoFlacDamage now = stream->damage.counts;
    now.size = sizeof now;
    const ZevoFlacDamage *last = stream->damage.given;
    if (last && memcmp(last, &now, sizeof now) == 0)
        return reinterpret_cast<const char *>(last);
    void *record = FlacAnswerAlloc(sizeof now);
    if (!record)
        return nullptr;
    memcpy(record, &now, sizeof now);
    const void *given = FlacHandOut(stream, record, TAGS_FLAC_DAMAGE, true);
    if (!given) {
        FlacAnswerFree(record);
        return nullptr;
    }
    stream->damage.given = static_cast<const ZevoFlacDamage *>(given);
    return static_cast<const char *>(given);
}
