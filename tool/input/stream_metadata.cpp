/*
 * Copies the plugin's picture and cue sheet records into the tool's own types. The plugin answers
 * through the host's tag query, whose text pointer is cast to the record that belongs to the kind
 * asked for. Each query first checks that the stream is of one of the plugin's types, because for
 * another type the same kind number need not lead to such a record. A missing record gives
 * nullopt, or 0 for the picture count.
 */
#include "input/stream_metadata.hpp"

#include <zevoflac.h>

namespace zevoflac {

namespace {

// The plugin's own kinds belong to streams of its own type codes only.
bool is_flac(const Stream &stream) {
    return stream.info().type == STREAM_TYPE_FLAC || stream.info().type == STREAM_TYPE_FLAC_OGG;
}

const ZevoFlacPictures *pictures_record(const Stream &stream) {
    if (!is_flac(stream)) return nullptr;
    return reinterpret_cast<const ZevoFlacPictures *>(zevo_stream_tags(stream.handle(), TAGS_FLAC_PICTURES));
}

// Keeps an absent text (null) apart from one that is present but empty.
std::optional<std::string> text(const char *value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::string picture_type_name(uint32_t type) {
    // The position in the list is the type number, so the order must stay: 3 gives "front cover",
    // 20 the last name, and 21 falls through to "type 21".
    static const char *const names[] = {"other",
                                        "file icon",
                                        "other file icon",
                                        "front cover",
                                        "back cover",
                                        "leaflet page",
                                        "media",
                                        "lead artist",
                                        "artist",
                                        "conductor",
                                        "band",
                                        "composer",
                                        "lyricist",
                                        "recording location",
                                        "during recording",
                                        "during performance",
                                        "screen capture",
                                        "bright coloured fish",
                                        "illustration",
                                        "band logotype",
                                        "publisher logotype"};
    return type < std::size(names) ? names[type] : "type " + std::to_string(type);
}

uint32_t picture_count(const Stream &stream) {
    const ZevoFlacPictures *record = pictures_record(stream);
    return record ? record->count : 0;
}

std::optional<uint32_t> front_cover(const Stream &stream) {
    const ZevoFlacPictures *record = pictures_record(stream);
    // An index at or past the count means that no front cover is marked; with a count of 0 that
    // holds for whatever index the record has.
    if (!record || record->front_cover >= record->count) return std::nullopt;
    return record->front_cover;
}

std::optional<PictureInfo> picture(const Stream &stream, uint32_t index) {
    // The index is added to the base kind below, so without this bound a large one would ask for a
    // kind outside the range for pictures.
    if (!is_flac(stream) || index >= ZEVOFLAC_MAX_PICTURES) return std::nullopt;
    const auto *record =
        reinterpret_cast<const ZevoFlacPicture *>(zevo_stream_tags(stream.handle(), TAGS_FLAC_PICTURE + index));
    if (!record) return std::nullopt;
    PictureInfo p;
    p.index = index;
    p.type = record->type;
    p.mime = record->mime;
    p.description = record->description;
    p.width = record->width;
    p.height = record->height;
    p.depth = record->depth;
    p.colors = record->colors;
    p.from_comment = record->from_comment != 0;
    p.bytes = record->data_bytes;
    // Only the pointer is copied, unlike the strings above: the image bytes must not be used once
    // the stream is freed. Check it for null before reading, whatever the byte count says.
    p.data = record->data;
    return p;
}

std::optional<CueSheetInfo> cue_sheet(const Stream &stream) {
    if (!is_flac(stream)) return std::nullopt;
    const auto *record =
        reinterpret_cast<const ZevoFlacCueSheet *>(zevo_stream_tags(stream.handle(), TAGS_FLAC_CUESHEET));
    if (!record) return std::nullopt;
    CueSheetInfo sheet;
    sheet.catalog = record->catalog;
    sheet.title = text(record->title);
    sheet.performer = text(record->performer);
    sheet.lead_in_frames = record->lead_in_frames;
    sheet.is_cd = record->is_cd != 0;
    sheet.from_text = record->from_text != 0;
    // Tracks keep the record's order, which the lead-out test below relies on.
    for (uint32_t t = 0; t < record->track_count; t++) {
        const ZevoFlacCueTrack &from = record->tracks[t];
        CueTrackInfo track;
        track.number = from.number;
        track.offset_frames = from.offset_frames;
        track.start_frames = from.start_frames;
        track.isrc = from.isrc;
        track.title = text(from.title);
        track.performer = text(from.performer);
        track.audio = from.audio != 0;
        track.pre_emphasis = from.pre_emphasis != 0;
        // A lead-out must be both the last track and numbered 170 (CD) or 255 (other sheets). A
        // sheet that ends with track 12 has none marked, and a track 170 with others after it
        // stays an ordinary one.
        track.lead_out = t + 1 == record->track_count && (from.number == 170 || from.number == 255);
        // Index offsets are copied as they stand, counted from the track: index offset 588 in a
        // track at 1000 means frame 1588 of the stream.
        for (uint32_t i = 0; i < from.index_count; i++)
            track.indices.push_back({from.indices[i].number, from.indices[i].offset_frames});
        sheet.tracks.push_back(track);
    }
    return sheet;
}

}  // namespace zevoflac
