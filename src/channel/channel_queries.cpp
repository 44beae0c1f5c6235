// The operations table handed to the host with every stream, and the queries
// in it: release, length, tags, information.
#include "decode/flac_stream.h"

namespace {
FlacStream *Record(void *inst)
{
    return static_cast<FlacStream *>(inst);
}
} // namespace

const ChannelFunctions flacFunctions = {
    0,                  // leading word
    FlacFree,           // 1: release
    FlacGetLength,      // 2: length in output bytes
    FlacGetTags,        // 3: Vorbis comments, vendor string
    nullptr,            // 4: file position: not offered
    FlacGetInfo,        // 5: type code and depth
    FlacCanSetPosition, // 6: position test
    FlacSetPosition,    // 7: move
    nullptr,            // 8: attributes: none
    nullptr,            // 9: attribute set: none
    nullptr,            // 10: attribute get: none
    nullptr,            // 11: sync: none
    nullptr,            // 12: pre-buffer: none
    nullptr,            // 13: reserved
};

// The host took the source over at creation and closes it itself.
void FlacFree(void *inst)
{
    FreeFlacStream(Record(inst));
}

// total_samples x frame_bytes until the stream has been played to its end,
// the exact byte count from then on. Only POS_BYTES is offered, compared as a
// whole word.
uint64_t FlacGetLength(void *inst, uint32_t mode)
{
    if (mode != POS_BYTES) {
        _.HostSetError(ERR_MODE_UNAVAILABLE);
        return UINT64_MAX;
    }
    _.HostSetError(ERR_NONE);
    return Record(inst)->length;
}

namespace {

// The tags and vendor string of the link being played. Once handed out they
// stay, whatever link the stream goes into later. Those of the links the
// table reaches are bounded by it; those of later links of a live stream
// count against the bound on what is kept.
const char *TextAnswer(FlacStream *stream, char *text, uint32_t kind)
{
    const bool counted = stream->answers.link_number >= FLAC_OGG_MAX_LINKS;
    return static_cast<const char *>(FlacHandOut(stream, text, kind, counted));
}

} // namespace

// Every answer stays owned by the record, unchanged, until FlacFree; null for
// a stream without the field and for any other kind, with the host's error
// code left as it was.
const char *FlacGetTags(void *inst, uint32_t kind)
{
    FlacStream *stream = Record(inst);
    switch (kind) {
    case TAGS_VORBIS:
        return TextAnswer(stream, stream->tags, kind);
    case TAGS_VENDOR:
        return TextAnswer(stream, stream->vendor, kind);
    case TAGS_FLAC_LINK:
        return FlacLinkAnswer(stream);
    case TAGS_FLAC_PICTURES:
        return FlacPicturesAnswer(stream);
    case TAGS_FLAC_CUESHEET:
        return FlacCueSheetAnswer(stream);
    case TAGS_FLAC_DAMAGE:
        return FlacDamageAnswer(stream);
    default:
        if (kind - TAGS_FLAC_PICTURE < ZEVOFLAC_MAX_PICTURES)
            return FlacPictureAnswer(stream, kind - TAGS_FLAC_PICTURE);
        return nullptr;
    }
}

// Completes the host's record with the type code and the depth of the encoded
// audio, whatever form the output takes; every other field is the host's.
void FlacGetInfo(void *inst, HostStreamInfo *info)
{
    const FlacStream *stream = Record(inst);
    info->type = STREAM_TYPE_FLAC + stream->is_ogg;
    info->depth = stream->info.bits_per_sample;
}
