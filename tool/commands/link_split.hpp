// A chained source whose stream ended at a link of another format (another
// rate, channel count or depth, or not FLAC), which the plugin refuses to
// carry on into: what that link is, and where the rest of the source goes
// when it is decoded as a stream of its own.
#pragma once

#include "input/open_input.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zevoflac {

struct RefusedLink {
    uint32_t number = 0;   // counted from 1 in the source
    uint64_t offset = 0;   // where it begins in the stream's source
    uint64_t source_offset = 0; // and in the whole source the user named
    std::optional<StreamInfo> info; // its STREAMINFO, when it can be read
};

// The link `input`'s stream ended at, once the stream has ended; nullopt when
// it ended at the end of its source. `first_number`: the number of the
// stream's first link in the source.
std::optional<RefusedLink> refused_link(const Input &input, uint32_t first_number);

// Whether the stream went on into links it did not know of when it was made
// (a chain read front to back, met as it comes): then the length it first
// announced was the first link's alone.
bool went_into_unannounced_links(const Stream &stream);

// "link 3, at byte 1234567 of the source, is 48000 Hz, 2 channels, 16 bits"
// (or "has another format" where its STREAMINFO cannot be read).
std::string refused_link_text(const RefusedLink &link);

// The output for the rest of a source from link `number` on, beside `first`:
// "song.wav" gives "song.link3.wav", "song" "song.link3".
std::string further_output(const std::string &first, uint32_t number);

// The input's name as the lines about the rest of a source from link
// `number` on show it: "song.oga (from link 3)"; the name alone for link 1.
std::string part_name(const std::string &shown, uint32_t number);

}  // namespace zevoflac
