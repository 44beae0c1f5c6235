// The damage record: what the stream has met of damaged data so far, for an
// application to tell a file that played whole from one that played through
// damage. Counted while decoding (decode/damage.cpp); handed out here.
#include "decode/flac_stream.h"

const char *FlacDamageAnswer(FlacStream *stream)
{
    ZevoFlacDamage now = stream->damage.counts;
    now.size = sizeof now;
    return static_cast<const char *>(
        FlacRecordAnswer(stream, &now, sizeof now, TAGS_FLAC_DAMAGE, &stream->damage.given));
}
