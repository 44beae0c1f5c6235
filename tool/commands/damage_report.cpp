/*
 * Turns the plugin's damage record for a stream into a line of text or a JSON object.
 * stream_damage copies the record out, and the other functions work on that copy alone. Callers
 * test it with is_damaged before damage_text, which states a first position whatever the record
 * holds. Text and JSON take their kind names from the same switch.
 */
#include "commands/damage_report.hpp"

#include "common/position.hpp"

#include <utility>

namespace zevoflac {

namespace {

std::string times(uint64_t n) {
    if (n == 1) return "once";
    if (n == 2) return "twice";
    return std::to_string(n) + " times";
}

// A kind not listed here also comes out as "none".
const char *kind_name(uint32_t kind) {
    switch (kind) {
    case ZEVOFLAC_DAMAGE_LOST_SYNC: return "lost sync";
    case ZEVOFLAC_DAMAGE_BAD_HEADER: return "bad frame header";
    case ZEVOFLAC_DAMAGE_CRC_MISMATCH: return "frame CRC mismatch";
    case ZEVOFLAC_DAMAGE_UNPARSEABLE: return "unparseable frame";
    case ZEVOFLAC_DAMAGE_BAD_METADATA: return "bad metadata";
    case ZEVOFLAC_DAMAGE_MISSING_FRAMES: return "missing frames";
    default: return "none";
    }
}

}  // namespace

std::optional<ZevoDamageInfo> stream_damage(const Stream &stream) {
    ZevoDamageInfo damage{};
    if (!zevo_stream_damage(stream.handle(), &damage)) return std::nullopt;
    return damage;
}

// Goes by the first kind recorded; the counts are not consulted.
bool is_damaged(const ZevoDamageInfo &damage) { return damage.first_kind != ZEVOFLAC_DAMAGE_NONE; }

// With end 5000, damage first met at frame 5000 with nothing filled gives true; frame 4999, or a
// single filled frame, gives false.
bool only_the_cut(const ZevoDamageInfo &damage, uint64_t end) {
    return damage.first_frame >= end && damage.filled_frames == 0;
}

std::string damage_text(const ZevoDamageInfo &damage, uint32_t rate) {
    const std::pair<uint64_t, uint32_t> reports[] = {
        {damage.lost_sync, ZEVOFLAC_DAMAGE_LOST_SYNC},
        {damage.bad_header, ZEVOFLAC_DAMAGE_BAD_HEADER},
        {damage.crc_mismatch, ZEVOFLAC_DAMAGE_CRC_MISMATCH},
        {damage.unparseable, ZEVOFLAC_DAMAGE_UNPARSEABLE},
        {damage.bad_metadata, ZEVOFLAC_DAMAGE_BAD_METADATA},
    };
    std::string counts;
    for (const auto &[count, kind] : reports) {
        if (count == 0) continue;
        counts += (counts.empty() ? "" : ", ") + std::string(kind_name(kind)) + " " + times(count);
    }
    std::string text = "damaged: " + counts;
    // With no counts the silence follows "damaged: " directly, without the semicolon.
    if (damage.filled_frames != 0)
        text += (counts.empty() ? "" : "; ") + std::to_string(damage.filled_frames) + " frames (" +
                clock_time(damage.filled_frames, rate) + ") of silence in place of lost audio";
    text += "; first at " + clock_time(damage.first_frame, rate) + " (frame " + std::to_string(damage.first_frame) +
            ")";
    return text;
}

nlohmann::ordered_json damage_json(const ZevoDamageInfo &damage) {
    nlohmann::ordered_json object;
    object["lost_sync"] = damage.lost_sync;
    object["bad_header"] = damage.bad_header;
    object["crc_mismatch"] = damage.crc_mismatch;
    object["unparseable"] = damage.unparseable;
    object["bad_metadata"] = damage.bad_metadata;
    object["filled_frames"] = damage.filled_frames;
    // Both branches must be JSON values: a bare name beside nullptr would become a null char
    // pointer.
    object["first_kind"] = is_damaged(damage) ? nlohmann::ordered_json(kind_name(damage.first_kind)) : nullptr;
    // Null keeps an undamaged stream apart from damage at frame 0.
    object["first_frame"] = is_damaged(damage) ? nlohmann::ordered_json(damage.first_frame) : nullptr;
    return object;
}

}  // namespace zevoflac
