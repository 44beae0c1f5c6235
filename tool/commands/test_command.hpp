// zevoflac test
#pragma once

#include "commands/cue_tracks.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zevoflac {

struct TestOptions {
    bool silent = false;     // keep the lines of inputs that passed
    bool json = false;       // one JSON object per part on standard output instead of the lines
    bool first_link = false; // a chained source ends at a link of another format: stop there
    std::optional<unsigned> jobs; // inputs at once
    // Tracks of the cue sheet, each decoded alone from its INDEX 01 to the
    // next track's; a track passes when every frame of it came (the MD5
    // covers the whole stream only).
    std::optional<TrackSelection> tracks;
};

// Decodes each input without writing it and checks its samples against the
// MD5 signature of its STREAMINFO, as `flac -t` does: each link of a chained
// Ogg source against its own. One line per input on standard error, in input
// order: ok; MD5 mismatch; damaged (what libFLAC met, and where first);
// decoded but no MD5 stored; decoded but the MD5 cannot be checked (with the
// reason); or what failed. A chained source that ends at a link of another
// format goes on to test the rest as a stream of its own, with a line of its
// own. Returns 1 when any input failed (a mismatch or any damage included),
// 128 + the signal after an interrupt, else 0. `jobs` inputs at once
// (nullopt: one per processor, at most one per input), each hashing on a
// second thread unless `jobs` is 1.
int run_test(const std::vector<std::string> &inputs, const TestOptions &options);

}  // namespace zevoflac
