/*
 * Gathers a stream's pictures and cue sheet into a MetadataReport and renders it as JSON members
 * or as text lines. metadata_report does the reading; both renderers use the finished report
 * alone, which carries the sample rate so that frame positions can be turned into times. They walk
 * `pictures` by index up to picture_count, so the vector must hold one entry for each index,
 * readable or not. Index positions are held relative to their track and made absolute in both
 * outputs.
 */
#include "commands/info_metadata.hpp"

#include <cstdio>

namespace zevoflac {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char *kIndent = "            ";

template <typename T>
Json or_null(const std::optional<T> &value) {
    return value ? Json(*value) : Json(nullptr);
}

// Chosen for plain strings, where empty means absent. An optional goes to the template instead, so
// one that holds an empty string is written as "" and not as null.
Json or_null(const std::string &text) { return text.empty() ? Json(nullptr) : Json(text); }

std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Title T and performer P give "T" by P, the performer alone gives by P, and neither gives an
// empty string, which callers test to leave out the separator.
std::string named(const std::optional<std::string> &title, const std::optional<std::string> &performer) {
    std::string text;
    if (title) text += quoted(*title);
    if (performer) text += (text.empty() ? "by " : " by ") + *performer;
    return text;
}

std::string track_number(const CueTrackInfo &track) {
    // The lead-out is shown as a word whatever its number; other tracks are padded to two digits,
    // 3 becoming "03".
    if (track.lead_out) return "lead-out";
    char text[8];
    std::snprintf(text, sizeof text, "%02u", track.number);
    return text;
}

}  // namespace

std::string minutes_time(uint64_t frames, uint32_t rate) {
    if (rate == 0) return "";
    // Multiplied before dividing to keep the milliseconds: 3000000 frames at 44100 Hz give 68027
    // ms, shown as 01:08.027. The product fits 64 bits up to about 1.8e16 frames.
    const uint64_t ms = frames * 1000 / rate;
    char text[32];
    std::snprintf(text, sizeof text, "%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
                  static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
    return text;
}

MetadataReport metadata_report(const Stream &stream) {
    MetadataReport report;
    report.rate = stream.info().rate;
    report.picture_count = picture_count(stream);
    // A picture that cannot be read is still pushed, as nullopt, so that positions in the vector
    // match picture indices.
    for (uint32_t i = 0; i < report.picture_count; i++) report.pictures.push_back(picture(stream, i));
    report.cue = cue_sheet(stream);
    return report;
}

void add_metadata_json(Json &object, const MetadataReport &report) {
    Json pictures = Json::array();
    for (uint32_t i = 0; i < report.picture_count; i++) {
        const std::optional<PictureInfo> &p = report.pictures[i];
        if (!p) {
            // Inner lists that each start with a string make nlohmann build an object here, not an
            // array. These two members are all such a picture gets, so a reader cannot count on
            // the others when "readable" is false.
            pictures.push_back({{"index", i}, {"readable", false}});
            continue;
        }
        pictures.push_back({{"index", p->index},
                            {"type", p->type},
                            {"type_name", picture_type_name(p->type)},
                            {"mime", p->mime},
                            {"bytes", p->bytes},
                            {"width", p->width},
                            {"height", p->height},
                            {"depth", p->depth},
                            {"colors", p->colors},
                            {"description", p->description},
                            {"from_comment", p->from_comment},
                            {"readable", p->data != nullptr}});
    }
    object["pictures"] = pictures;
    // The key is written in either case, so a reader finds null and not a missing member.
    if (!report.cue) {
        object["cue_sheet"] = nullptr;
        return;
    }
    const CueSheetInfo &cue = *report.cue;
    Json tracks = Json::array();
    Json lead_out = nullptr;
    for (const CueTrackInfo &track : cue.tracks) {
        // The lead-out is kept out of "tracks" and reported as lead_out_frames, which stays null
        // when the sheet has none.
        if (track.lead_out) {
            lead_out = track.offset_frames;
            continue;
        }
        // An index offset counts from its track's offset: 88200 in a track at 441000 is frame
        // 529200, 00:12.000 at 44100 Hz.
        Json indices = Json::array();
        for (const CueIndexInfo &index : track.indices)
            indices.push_back({{"number", index.number},
                               {"frames", track.offset_frames + index.offset_frames},
                               {"time", minutes_time(track.offset_frames + index.offset_frames, report.rate)}});
        tracks.push_back({{"number", track.number},
                          {"start_frames", track.start_frames},
                          {"start", minutes_time(track.start_frames, report.rate)},
                          {"offset_frames", track.offset_frames},
                          {"title", or_null(track.title)},
                          {"performer", or_null(track.performer)},
                          {"isrc", or_null(track.isrc)},
                          {"audio", track.audio},
                          {"pre_emphasis", track.pre_emphasis},
                          {"indices", indices}});
    }
    object["cue_sheet"] = {{"catalog", or_null(cue.catalog)},
                           {"title", or_null(cue.title)},
                           {"performer", or_null(cue.performer)},
                           {"is_cd", cue.is_cd},
                           {"lead_in_frames", cue.lead_in_frames},
                           {"lead_out_frames", lead_out},
                           {"from_text", cue.from_text},
                           {"tracks", tracks}};
}

void print_metadata_text(std::ostream &out, const MetadataReport &report) {
    if (report.picture_count == 0) out << "  pictures: (none)\n";
    for (uint32_t i = 0; i < report.picture_count; i++) {
        out << (i == 0 ? "  pictures: " : kIndent) << i << ": ";
        const std::optional<PictureInfo> &p = report.pictures[i];
        if (!p) {
            out << "(cannot be read)\n";
            continue;
        }
        out << picture_type_name(p->type) << ", " << (p->mime.empty() ? "no MIME type" : p->mime) << ", " << p->bytes
            << " bytes, " << p->width << "x" << p->height;
        if (!p->description.empty()) out << ", " << quoted(p->description);
        if (p->from_comment) out << " (from a comment)";
        if (!p->data) out << " (data not kept: the source cannot be read again)";
        out << '\n';
    }
    if (!report.cue) {
        out << "  cue sheet: (none)\n";
        return;
    }
    const CueSheetInfo &cue = *report.cue;
    // The lead-out is not counted though the loop below prints it, so "2 tracks" may be followed
    // by three lines.
    size_t playing = 0;
    for (const CueTrackInfo &track : cue.tracks) playing += track.lead_out ? 0 : 1;
    out << "  cue sheet: " << playing << (playing == 1 ? " track" : " tracks") << (cue.is_cd ? ", CD" : "");
    if (!cue.catalog.empty()) out << ", catalogue " << cue.catalog;
    if (const std::string name = named(cue.title, cue.performer); !name.empty()) out << ", " << name;
    out << (cue.from_text ? " (from a CUESHEET comment)" : "") << '\n';
    bool first = true;
    for (const CueTrackInfo &track : cue.tracks) {
        out << (first ? "  tracks:   " : kIndent) << track_number(track) << "  frame " << track.start_frames << " ("
            << minutes_time(track.start_frames, report.rate) << ")";
        first = false;
        if (const std::string name = named(track.title, track.performer); !name.empty()) out << "  " << name;
        if (!track.isrc.empty()) out << "  ISRC " << track.isrc;
        if (!track.audio) out << "  data";
        if (track.pre_emphasis) out << "  pre-emphasis";
        // The same absolute positions as in the JSON; a track without indices gets nothing here.
        for (size_t i = 0; i < track.indices.size(); i++) {
            char number[8];
            std::snprintf(number, sizeof number, "%02u", track.indices[i].number);
            out << (i == 0 ? "  index " : ", ") << number << " at "
                << minutes_time(track.offset_frames + track.indices[i].offset_frames, report.rate);
        }
        out << '\n';
    }
}

}  // namespace zevoflac
