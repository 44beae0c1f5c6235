// zevoflac test
#pragma once

#include "commands/cue_tracks.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zevoflac {

// Decodes each input without writing it and checks its samples against the
// MD5 signature of its STREAMINFO, as `flac -t` does. One line per input on
// standard error, in input order: ok; MD5 mismatch; decoded but no MD5
// stored; decoded but the MD5 cannot be checked (with the reason); or what
// failed. Returns 1 when any input failed (a mismatch included), 128 + the
// signal after an interrupt, else 0. `silent` keeps the lines of inputs that
// passed. `jobs` inputs at once (nullopt: one per processor, at most one per
// input), each hashing on a second thread unless `jobs` is 1. With `tracks`,
// each track of each input's cue sheet named is decoded alone, from its
// INDEX 01 to the next track's, and passes when every frame of it came (the
// signature covers the whole stream only).
int run_test(const std::vector<std::string> &inputs, bool silent, std::optional<unsigned> jobs,
             const std::optional<TrackSelection> &tracks = std::nullopt);

}  // namespace zevoflac
