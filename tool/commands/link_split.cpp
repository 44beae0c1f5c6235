/*
 * Asks the stream's link record whether it ended at a refused link, and words the messages and
 * names for decoding the rest of the source separately. Link numbers shown to the user count from
 * 1 over the whole source, while the record counts from 0 within the stream.
 */
#include "commands/link_split.hpp"

#include <filesystem>

namespace zevoflac {

std::optional<RefusedLink> refused_link(const Input &input, uint32_t first_number) {
    ZevoLinkInfo record{};
    if (!zevo_stream_link(input.stream->handle(), &record) || !record.refused) return std::nullopt;
    RefusedLink link;
    // The record names the last link played and the refused one follows it: first_number 1 and
    // record.link 1 give link 3.
    link.number = first_number + record.link + 1;
    link.offset = record.refused_offset;
    link.source_offset = input.base_offset + record.refused_offset;
    // Takes the offset within the stream's source, not the one shifted by base_offset.
    link.info = streaminfo_at(input, record.refused_offset);
    return link;
}

bool went_into_unannounced_links(const Stream &stream) {
    ZevoLinkInfo record{};
    return zevo_stream_link(stream.handle(), &record) && !record.all_known && record.changes != 0;
}

std::string refused_link_text(const RefusedLink &link) {
    const std::string text = "link " + std::to_string(link.number) + ", at byte " +
                             std::to_string(link.source_offset) + " of the source, ";
    // Where the link's first bytes cannot be read again (a live stream), or
    // are no FLAC.
    if (!link.info) return text + "has another format";
    return text + "is " + std::to_string(link.info->rate) + " Hz, " + std::to_string(link.info->channels) + " channels, " +
           std::to_string(link.info->bits) + " bits";
}

std::string further_output(const std::string &first, uint32_t number) {
    const std::filesystem::path path(first);
    std::filesystem::path further = path;
    // Only the last extension is split off: "a.b.wav" gives "a.b.link3.wav", in the same
    // directory.
    further.replace_filename(path.stem().string() + ".link" + std::to_string(number) + path.extension().string());
    return further.string();
}

std::string part_name(const std::string &shown, uint32_t number) {
    return number <= 1 ? shown : shown + " (from link " + std::to_string(number) + ")";
}

}  // namespace zevoflac
