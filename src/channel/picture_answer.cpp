// The picture kinds of the tag query: the number of pictures of the link
// being played, and each picture, read from the source when first asked for.
#include "decode/flac_stream.h"
#include "decode/pictures.h"

namespace {

// Answers of the links within the link table's reach are bounded by it, as
// their tags are; those of later links of a live stream count against the
// bound on what is kept.
bool Counted(const FlacStream *stream)
{
    return stream->answers.link_number >= FLAC_OGG_MAX_LINKS;
}

} // namespace

const char *FlacPicturesAnswer(FlacStream *stream)
{
    if (char *given = FlacGivenAnswer(stream, TAGS_FLAC_PICTURES, stream->start))
        return given;
    FlacCaptureCommentPictures(stream);
    const FlacPictures &pictures = stream->pictures;
    ZevoFlacPictures *record = static_cast<ZevoFlacPictures *>(FlacAnswerAlloc(sizeof(ZevoFlacPictures)));
    if (!record)
        return nullptr;
    record->count = pictures.count;
    record->front_cover = pictures.count;
    for (uint32_t i = 0; i < pictures.count; i++) {
        if (pictures.entries[i].fields.type == 3) {
            record->front_cover = i;
            break;
        }
    }
    const void *given = FlacHandOut(stream, record, TAGS_FLAC_PICTURES, Counted(stream));
    if (!given)
        FlacAnswerFree(record);
    return static_cast<const char *>(given);
}

// Made once: read whole when the source can be read again, else as the
// record without its data, which is all such a source can give (a stream
// that keeps pictures made it whole while the metadata was read). A read
// that fails answers null and is tried again at the next ask.
const char *FlacPictureAnswer(FlacStream *stream, uint32_t index)
{
    const uint32_t kind = TAGS_FLAC_PICTURE + index;
    if (char *given = FlacGivenAnswer(stream, kind, stream->start))
        return given;
    FlacCaptureCommentPictures(stream);
    FlacPictures &pictures = stream->pictures;
    if (index >= pictures.count)
        return nullptr;
    FlacPictureEntry &entry = pictures.entries[index];
    if (!entry.answer) {
        const bool readable = entry.origin == FLAC_PICTURE_COMMENT || pictures.rereadable;
        ZevoFlacPicture *answer = FlacMakePictureAnswer(&entry, readable);
        if (!answer)
            return nullptr;
        if (readable && !FlacReadPictureData(stream, entry, answer)) {
            FlacAnswerFree(answer);
            return nullptr;
        }
        entry.answer = answer;
    }
    return static_cast<const char *>(FlacHandOut(stream, entry.answer, kind, Counted(stream)));
}
