// What decode and test say of each part of an input they worked on: the
// whole input, or, for a chained source that ended at a link of another
// format, the links before it and the rest from that link on, each decoded as
// a stream of its own. As text lines, or (--json) one JSON object per part.
#pragma once

#include "commands/link_digests.hpp"
#include "commands/link_split.hpp"

#include <zevo.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevoflac {

struct PartReport {
    std::string file;            // the input as shown
    uint32_t first_link = 1;     // the part's first link in the source
    bool failed = false;
    std::string result;          // what the summary line says after the name
    std::vector<std::string> warnings;
    std::vector<std::string> problems;
    uint64_t frames = 0;         // sample frames decoded (written, for decode)
    uint32_t rate = 0;
    std::optional<std::string> output;     // decode: where they went
    std::vector<LinkCheck> links;          // each link's MD5 check; empty when none was made
    std::optional<ZevoDamageInfo> damage;  // nullopt when the plugin gives no record
    std::optional<RefusedLink> refused;    // where the part ended, at a link of another format
};

// The part as a JSON object: file, first_link, status ("ok" or "failed"),
// result, frames, rate, output, md5 (per link), damage, refused, warnings,
// problems.
nlohmann::ordered_json part_json(const PartReport &part);

// One JSON line for an input that failed before any part was made.
nlohmann::ordered_json failure_json(const std::string &file, const std::string &error);

// A JSON value as one line, file names and tags that are not UTF-8 shown
// with U+FFFD.
std::string json_line(const nlohmann::ordered_json &value);

}  // namespace zevoflac
