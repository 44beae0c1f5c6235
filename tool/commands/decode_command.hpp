// zevoflac decode
#pragma once

#include "commands/cue_tracks.hpp"
#include "common/position.hpp"
#include "output/sample_form.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevoflac {

struct DecodeOptions {
    std::vector<std::string> inputs;
    std::optional<std::string> output;   // "-" for standard output; one input only
    bool raw = false;                    // the samples without a WAV header
    SampleChoice samples = SampleChoice::Own;
    bool force = false;                  // write over an existing output
    bool silent = false;                 // no progress and no summary lines
    std::optional<Position> start;       // first sample frame to write
    std::optional<Position> end;         // the frame to stop before
    bool end_from_end = false;           // `end` counts back from the end of the stream
    std::optional<uint64_t> frames;      // at most this many sample frames
    bool strict = false;                 // damage met and MD5 mismatches fail the decode
    bool json = false;                   // one JSON object per output instead of the summary lines
    bool first_link = false;             // a chained source ends at a link of another format: stop there
    // Inputs decoded at once; nullopt: one per processor, at most one per
    // input. 1 (given) also keeps each decode on one thread.
    std::optional<unsigned> jobs;
    // Tracks of the cue sheet, each decoded from its INDEX 01 to the next
    // track's; several go to files of their own beside the output.
    std::optional<TrackSelection> tracks;
};

// Where an input's output goes without -o: beside a local input, with
// ".wav" (".raw") in place of its extension; for other URLs the last part of
// the path, in the current directory; standard input goes to standard output.
std::string default_output(const std::string &input, bool raw);

// Decodes each input through the loaded plugin, several at once (each
// converting, hashing and writing on a second thread) unless -j 1 is given.
// Returns the exit status: 0, 1 when any input failed, 2 for a range that
// cannot be used with an input, 128 + the signal after an interrupt (which
// stops every input at once and leaves none of their outputs); failures and
// warnings go to standard error, each input's lines in input order. Damage
// met and MD5 mismatches (each link of a chained Ogg source against its own
// STREAMINFO) are warnings that leave the output as decoded, failures with
// `strict`. A chained source that ends at a link of another format goes on
// into a further output from that link on, named with the link number beside
// the first (link_split's further_output), unless `first_link`; standard
// output takes one stream only, so there the decode stops at that link and
// fails.
int run_decode(const DecodeOptions &options);

}  // namespace zevoflac
