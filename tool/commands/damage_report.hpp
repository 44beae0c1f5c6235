// The damage a stream met, as the plugin counts it (its damage record), in
// the words of decode's and test's reports.
#pragma once

#include "input/stream.hpp"

#include <zevoflac.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zevoflac {

// The stream's damage record; nullopt when the plugin gives none.
std::optional<ZevoDamageInfo> stream_damage(const Stream &stream);

bool is_damaged(const ZevoDamageInfo &damage);

// A stream cut short ends inside a frame, which libFLAC reports as damage
// where decoding stopped; when the cut is said already, that is no news.
// True when the damage begins at output frame `end` or after, and lost
// nothing.
bool only_the_cut(const ZevoDamageInfo &damage, uint64_t end);

// "damaged: lost sync 3 times, bad frame header once; 4096 frames
// (0:00:00.092) of silence in place of lost audio; first at 0:00:09.938
// (frame 438272)", the time at `rate`.
std::string damage_text(const ZevoDamageInfo &damage, uint32_t rate);

// The counts as a JSON object, the first damage's frame null when none.
nlohmann::ordered_json damage_json(const ZevoDamageInfo &damage);

}  // namespace zevoflac
