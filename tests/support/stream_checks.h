// Small helpers for tests that make streams through the plugin and look at
// what the host reports about them. Header-only, so that test files of either
// kind (plugin library or plugin sources) can include it.
#pragma once

#include "zevo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// Everything the stream delivers until it reports its end. A stream that keeps
// delivering nothing without ending is read a bounded number of times, so a
// test fails instead of hanging.
inline std::vector<uint8_t> ReadAll(StreamHandle handle, uint64_t chunk = 65536)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(chunk);
    unsigned idle = 0;
    while (!zevo_stream_ended(handle) && idle < 200) {
        const uint64_t got = zevo_stream_read(handle, buffer.data(), chunk);
        if (got == ZEVO_FAIL64)
            break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
        idle = got == 0 ? idle + 1 : 0;
    }
    return out;
}

// The bytes of a tag list: its NUL-terminated entries and the NUL of the empty
// entry that ends it. Empty for a null list.
inline std::string TagListBytes(const char *list)
{
    if (list == nullptr)
        return std::string();
    const char *end = list;
    while (*end != '\0')
        end += std::char_traits<char>::length(end) + 1;
    return std::string(list, static_cast<size_t>(end - list) + 1);
}

// A tag list made of these entries, as the bytes TagListBytes gives.
inline std::string TagListOf(const std::vector<std::string> &entries)
{
    std::string out;
    for (const std::string &entry : entries) {
        out += entry;
        out += '\0';
    }
    out += '\0';
    return out;
}

} // namespace fixtures
