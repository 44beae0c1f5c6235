/*
 * Turns the outcome of testing or decoding one part into JSON. part_json() builds an object from a
 * finished PartReport and failure_json() a smaller one for an input that never got that far;
 * json_line() then makes either into text for one output line. The objects are ordered, so keys
 * come out in the order they are set here.
 */
#include "commands/part_report.hpp"

#include "commands/damage_report.hpp"

namespace zevoflac {

namespace {

const char *verdict_name(LinkVerdict verdict) {
    switch (verdict) {
    case LinkVerdict::Ok: return "ok";
    case LinkVerdict::Mismatch: return "mismatch";
    case LinkVerdict::NoMd5: return "none stored";
    case LinkVerdict::Unchecked: break;
    }
    return "unchecked";
}

}  // namespace

nlohmann::ordered_json part_json(const PartReport &part) {
    nlohmann::ordered_json object;
    object["file"] = part.file;
    object["first_link"] = part.first_link;
    object["status"] = part.failed ? "failed" : "ok";
    object["result"] = part.result;
    object["frames"] = part.frames;
    object["rate"] = part.rate;
    if (part.output) object["output"] = *part.output;
    nlohmann::ordered_json links = nlohmann::ordered_json::array();
    for (const LinkCheck &check : part.links) {
        nlohmann::ordered_json link;
        link["link"] = check.number;
        link["md5"] = verdict_name(check.verdict);
        // A reason goes with unchecked links and digests with compared ones; a link with no MD5
        // stored gets neither.
        if (check.verdict == LinkVerdict::Unchecked) link["reason"] = check.reason;
        if (check.verdict == LinkVerdict::Ok || check.verdict == LinkVerdict::Mismatch) {
            link["stored"] = hex_digest(check.stored);
            link["decoded"] = hex_digest(check.decoded);
        }
        links.push_back(link);
    }
    object["md5"] = links;
    // A null says that there is no record, while a part without an output has no output key at
    // all.
    object["damage"] = part.damage ? damage_json(*part.damage) : nlohmann::ordered_json(nullptr);
    if (part.refused) {
        nlohmann::ordered_json refused;
        refused["link"] = part.refused->number;
        refused["offset"] = part.refused->source_offset;
        if (part.refused->info) {
            refused["rate"] = part.refused->info->rate;
            refused["channels"] = part.refused->info->channels;
            refused["bits"] = part.refused->info->bits;
        }
        object["refused"] = refused;
    } else {
        object["refused"] = nullptr;
    }
    object["warnings"] = part.warnings;
    object["problems"] = part.problems;
    return object;
}

nlohmann::ordered_json failure_json(const std::string &file, const std::string &error) {
    nlohmann::ordered_json object;
    object["file"] = file;
    object["error"] = error;
    return object;
}

std::string json_line(const nlohmann::ordered_json &value) {
    // An indent of -1 keeps the value on one line; replace is needed because the default handler
    // throws on bytes that are not UTF-8, as a file name may hold.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace zevoflac
