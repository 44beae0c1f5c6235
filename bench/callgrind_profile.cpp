/*
 * Adds up a callgrind file's self cost per shared object in one pass over its lines. Cost lines
 * carry no object name, so the reader keeps the latest "ob=" object, the number of position
 * columns and whether a call was just announced, and interprets each cost line by them. A file
 * that cannot be opened yields no lines and so an empty profile.
 */
#include "callgrind_profile.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace bench {
namespace {

// A name line's value after "ob=": "(3) /lib/libc.so.6" defines the short
// form (3), which later lines use alone.
std::string ObjectName(const std::string &value, std::map<std::string, std::string> &names)
{
    if (value.empty() || value[0] != '(')
        return value;
    const size_t close = value.find(')');
    if (close == std::string::npos)
        return value;
    const std::string id = value.substr(0, close + 1);
    // Text after the bracket defines the short form; "(3)" alone skips this and is looked up. An
    // id not yet defined gives an empty name.
    if (close + 1 < value.size()) {
        const size_t start = value.find_first_not_of(' ', close + 1);
        names[id] = start == std::string::npos ? std::string() : value.substr(start);
    }
    return names[id];
}

bool IsCostLine(const std::string &line)
{
    // Positions may be relative to the previous line, hence the signs and the star beside digits.
    const char c = line.empty() ? 0 : line[0];
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '*';
}

} // namespace

CallgrindProfile ReadCallgrindProfile(const std::string &path)
{
    CallgrindProfile profile;
    std::ifstream in(path);
    std::string line;
    std::map<std::string, std::string> names;
    std::string object;
    size_t positions = 1;    // position columns before the cost ("line", or "instr line")
    bool call_cost = false;  // the next cost line is a call's inclusive cost, not the function's own
    uint64_t summary = 0;
    while (std::getline(in, line)) {
        if (IsCostLine(line)) {
            std::istringstream fields(line);
            std::string field;
            // Skips the positions as text, since they need not be plain numbers: with one column,
            // "+3 12" leaves the cost 12.
            for (size_t i = 0; i < positions && fields >> field; i++) {
            }
            uint64_t cost = 0;
            // A call's inclusive cost is left out because the callee's instructions are counted on
            // its own cost lines; adding it would count them twice.
            if (fields >> cost && !call_cost)
                profile.objects[object] += cost;
            call_cost = false;
        } else if (line.rfind("ob=", 0) == 0) {
            object = ObjectName(line.substr(3), names);
        } else if (line.rfind("cob=", 0) == 0) {
            // The result is dropped: the called object must not replace the current one.
            ObjectName(line.substr(4), names); // may define a short form
        } else if (line.rfind("calls=", 0) == 0) {
            call_cost = true;
        } else if (line.rfind("positions:", 0) == 0) {
            std::istringstream kinds(line.substr(10));
            std::string kind;
            positions = 0;
            while (kinds >> kind)
                positions++;
        } else if (line.rfind("totals:", 0) == 0) {
            profile.total = std::strtoull(line.c_str() + 7, nullptr, 10);
        } else if (line.rfind("summary:", 0) == 0) {
            summary = std::strtoull(line.c_str() + 8, nullptr, 10);
        }
    }
    // Falls back on the summary when there was no total, or it was zero.
    if (profile.total == 0)
        profile.total = summary;
    return profile;
}

} // namespace bench
