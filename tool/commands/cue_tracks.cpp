/*
 * Turns a track list such as "3,12" and an input's cue sheet into one work item per chosen track,
 * each with a frame range and an output name. The list is parsed first, without the input;
 * track_items() then opens the input, has the ranges computed and names the outputs. Errors found
 * at that stage travel as text inside an item, not as exceptions.
 */
#include "commands/cue_tracks.hpp"

#include "input/input_name.hpp"
#include "input/open_input.hpp"

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace zevoflac {

// Accepts "all" or numbers from 1 to 99 separated by commas, kept in the order given; "03" is 3,
// while "0", "100" and "1,,2" are refused.
std::optional<TrackSelection> parse_track_selection(const std::string &text) {
    TrackSelection selection;
    if (text == "all") {
        selection.all = true;
        return selection;
    }
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        // At most two characters, all digits, so stoul below cannot throw.
        if (part.empty() || part.size() > 2 || part.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const uint32_t number = static_cast<uint32_t>(std::stoul(part));
        if (number == 0) return std::nullopt;
        selection.numbers.push_back(number);
    }
    // getline yields no empty part after a final comma, so "1," is caught here. Empty text has no
    // numbers and is refused before back() is reached.
    if (selection.numbers.empty() || text.back() == ',') return std::nullopt;
    return selection;
}

std::vector<TrackRange> track_ranges(const CueSheetInfo &sheet, const TrackSelection &selection) {
    // The playing tracks, each ending where the next one (or the lead-out)
    // begins, as flac -d --cue=N.1-M.1 cuts them.
    std::vector<TrackRange> tracks;
    for (size_t t = 0; t < sheet.tracks.size(); t++) {
        const CueTrackInfo &track = sheet.tracks[t];
        if (track.lead_out) continue;
        TrackRange range;
        range.number = track.number;
        range.start_frame = track.start_frames;
        range.title = track.title;
        // The lead-out is skipped as a track but still serves as an end: starts at 0 and 1000 with
        // a lead-out at 2500 give 0 to 1000 and 1000 to 2500.
        if (t + 1 < sheet.tracks.size())
            range.end_frame = sheet.tracks[t + 1].start_frames;
        tracks.push_back(range);
    }
    if (selection.all) {
        for (const TrackRange &range : tracks)
            if (range.end_frame == 0)
                throw std::runtime_error("track " + std::to_string(range.number) +
                                         " has no end: the cue sheet has no lead-out");
        return tracks;
    }
    std::vector<TrackRange> chosen;
    for (uint32_t number : selection.numbers) {
        bool found = false;
        for (const TrackRange &range : tracks) {
            if (range.number != number) continue;
            // Only a chosen track needs an end; one that was not asked for may lack it.
            if (range.end_frame == 0)
                throw std::runtime_error("track " + std::to_string(number) +
                                         " has no end: the cue sheet has no lead-out");
            chosen.push_back(range);
            found = true;
        }
        if (!found) throw std::runtime_error("the cue sheet has no track " + std::to_string(number));
    }
    return chosen;
}

// "out/album.flac" with track 3 titled "A/B" gives "out/album-03-A_B.flac". The cast to unsigned
// char keeps UTF-8 bytes, negative where char is signed, from being replaced as control
// characters.
std::string track_output(const std::string &output, const TrackRange &track) {
    const std::filesystem::path path(output);
    std::string name = path.stem().string() + "-" + (track.number < 10 ? "0" : "") + std::to_string(track.number);
    if (track.title && !track.title->empty()) {
        name += "-";
        for (const char c : *track.title)
            name += c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 ? '_' : c;
    }
    return (path.parent_path() / (name + path.extension().string())).string();
}

std::vector<TrackItem> track_items(const std::string &input, const std::string &output,
                                   const TrackSelection &selection) {
    const std::string name = shown_name(input);
    try {
        if (is_standard_input(input))
            throw std::runtime_error("--track needs an input that can be read again, not standard input");
        const Input opened = open_input_with_flags(input, 0);
        const std::optional<CueSheetInfo> sheet = cue_sheet(*opened.stream);
        if (!sheet) throw std::runtime_error("it has no cue sheet");
        // A single number writes to the output name as given; "all" adds the suffix even when the
        // sheet has just one track.
        const bool alone = !selection.all && selection.numbers.size() == 1;
        std::vector<TrackItem> items;
        for (const TrackRange &range : track_ranges(*sheet, selection))
            items.push_back({input, alone ? output : track_output(output, range), range, ""});
        return items;
    } catch (const std::exception &error) {
        return {TrackItem{input, output, {}, name + ": " + error.what()}};
    }
}

}  // namespace zevoflac
