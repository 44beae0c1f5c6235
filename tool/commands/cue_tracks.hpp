// decode --track and test --track: which tracks of a stream's cue sheet the
// user named, where each plays (from its INDEX 01, or its start where it has
// none, up to the next track's), and what each one's file is called.
#pragma once

#include "input/stream_metadata.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevoflac {

struct TrackSelection {
    bool all = false;
    std::vector<uint32_t> numbers; // in the order given, when not all
};

// "N", "N,M,..." (track numbers from 1 to 99) or "all"; nullopt otherwise.
std::optional<TrackSelection> parse_track_selection(const std::string &text);

struct TrackRange {
    uint32_t number = 0;
    uint64_t start_frame = 0;
    uint64_t end_frame = 0; // the frame to stop before: the next track's start, or the lead-out
    std::optional<std::string> title;
};

// The selected tracks of `sheet`, in the order asked (all: in the sheet's);
// throws std::runtime_error naming a track the sheet does not have, or a
// last track whose end cannot be known (no lead-out in a cue sheet of a
// stream of unknown length).
std::vector<TrackRange> track_ranges(const CueSheetInfo &sheet, const TrackSelection &selection);

// The file for a track beside `output`: its stem, the track number in two
// digits and the title where there is one, made safe as a file name
// ("disc.wav", track 2 "Intro/Outro" -> "disc-02-Intro_Outro.wav").
std::string track_output(const std::string &output, const TrackRange &track);

// One track of one input to work on.
struct TrackItem {
    std::string input;
    std::string output;  // for decode
    TrackRange track;
    std::string failure; // why the input's tracks cannot be had; then only this is set
};

// The tracks of `input` that `selection` names, each with its output: a
// single track named alone goes to `output` itself, several (or all) to
// files beside it (track_output). One item with the failure when the input
// cannot be opened, has no cue sheet or not those tracks. Standard input,
// which can be read once only, is refused.
std::vector<TrackItem> track_items(const std::string &input, const std::string &output,
                                   const TrackSelection &selection);

}  // namespace zevoflac
