// The cue-sheet kind of the tag query: the record of the link being played,
// its byte positions those of the stream's output form.
#include "decode/flac_stream.h"
#include "decode/pictures.h"

namespace {

// Byte positions need the stream's output form, known once the host stream
// was made; the record is not handed out before, so it may still be written.
void Position(ZevoFlacCueSheet *sheet, uint64_t frame_bytes)
{
    for (uint32_t t = 0; t < sheet->track_count; t++) {
        ZevoFlacCueTrack &track = const_cast<ZevoFlacCueTrack &>(sheet->tracks[t]);
        track.offset_bytes = track.offset_frames * frame_bytes;
        track.start_bytes = track.start_frames * frame_bytes;
        for (uint32_t i = 0; i < track.index_count; i++) {
            ZevoFlacCueIndex &index = const_cast<ZevoFlacCueIndex &>(track.indices[i]);
            index.position_bytes = (track.offset_frames + index.offset_frames) * frame_bytes;
        }
    }
}

} // namespace

const char *FlacCueSheetAnswer(FlacStream *stream)
{
    if (char *given = FlacGivenAnswer(stream, TAGS_FLAC_CUESHEET, stream->start))
        return given;
    FlacCaptureCueText(stream);
    FlacCue &cue = stream->cue;
    if (!cue.sheet)
        return nullptr;
    if (!cue.positioned) {
        Position(cue.sheet, stream->frame_bytes);
        cue.positioned = 1;
    }
    return static_cast<const char *>(FlacHandOut(stream, cue.sheet, TAGS_FLAC_CUESHEET,
                                                 stream->answers.link_number >= FLAC_OGG_MAX_LINKS));
}
