// zevoflac info: the pictures and the cue sheet of a file, in text and in
// JSON.
#pragma once

#include "input/stream_metadata.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <vector>

namespace zevoflac {

struct MetadataReport {
    uint32_t rate = 0;
    uint32_t picture_count = 0;
    std::vector<std::optional<PictureInfo>> pictures; // nullopt for one that cannot be read
    std::optional<CueSheetInfo> cue;
};

MetadataReport metadata_report(const Stream &stream);

// "pictures" (an array, empty when none) and "cue_sheet" (null when none).
void add_metadata_json(nlohmann::ordered_json &object, const MetadataReport &report);
// The "pictures:" and "cue sheet:"/"tracks:" lines.
void print_metadata_text(std::ostream &out, const MetadataReport &report);

// `frames` at `rate` as "MM:SS.fff", minutes counted on past 59.
std::string minutes_time(uint64_t frames, uint32_t rate);

}  // namespace zevoflac
