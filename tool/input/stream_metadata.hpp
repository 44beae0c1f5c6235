// What a FLAC stream carries besides its audio and tags, as the plugin
// answers it through the tag query: its pictures and its cue sheet.
#pragma once

#include "input/stream.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevoflac {

struct PictureInfo {
    uint32_t index = 0;
    uint32_t type = 0;
    std::string mime, description;
    uint32_t width = 0, height = 0, depth = 0, colors = 0;
    bool from_comment = false;
    uint64_t bytes = 0;
    const unsigned char *data = nullptr; // owned by the stream; null when the source cannot give it
};

// The ID3v2 picture type as words ("front cover"); "type N" past the known ones.
std::string picture_type_name(uint32_t type);

// How many pictures the stream has, and the index of its front cover
// (nullopt when none); 0 and nullopt for a stream of another plugin.
uint32_t picture_count(const Stream &stream);
std::optional<uint32_t> front_cover(const Stream &stream);
// Picture `index`, read by the plugin when first asked for; nullopt when it
// cannot be had.
std::optional<PictureInfo> picture(const Stream &stream, uint32_t index);

struct CueIndexInfo {
    uint32_t number = 0;
    uint64_t offset_frames = 0; // from the track's offset
};

struct CueTrackInfo {
    uint32_t number = 0;
    uint64_t offset_frames = 0;
    uint64_t start_frames = 0; // its INDEX 01, or its offset without one
    std::string isrc;
    std::optional<std::string> title, performer;
    bool audio = true, pre_emphasis = false;
    bool lead_out = false;
    std::vector<CueIndexInfo> indices;
};

struct CueSheetInfo {
    std::string catalog;
    std::optional<std::string> title, performer;
    uint64_t lead_in_frames = 0;
    bool is_cd = false, from_text = false;
    std::vector<CueTrackInfo> tracks; // the lead-out last
};

// The stream's cue sheet; nullopt when it has none.
std::optional<CueSheetInfo> cue_sheet(const Stream &stream);

}  // namespace zevoflac
