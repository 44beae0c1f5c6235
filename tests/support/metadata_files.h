// Files with pictures and cue sheets, made with the flac tool from a signal
// of the tests' own, and what metaflac reads back from them: the reference
// every picture and cue-sheet answer is checked against.
#pragma once

#include "fixtures.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

// A picture as `flac --picture` takes it: the data is made up, since flac
// stores it as given once MIME type and dimensions are stated.
struct PicturePlan {
    unsigned type;
    std::string mime, description;
    unsigned width, height, depth, colors;
    size_t bytes;
    uint32_t seed;
};

// What `metaflac --list` says of a PICTURE block, with its data from
// `metaflac --export-picture-to`.
struct ListedPicture {
    unsigned type = 0;
    std::string mime, description;
    unsigned width = 0, height = 0, depth = 0, colors = 0;
    uint64_t data_length = 0;
    Bytes data;
};

struct ListedIndex {
    uint64_t offset = 0;
    unsigned number = 0;
};
struct ListedTrack {
    uint64_t offset = 0;
    unsigned number = 0;
    std::string isrc;
    bool audio = true;
    bool pre_emphasis = false;
    std::vector<ListedIndex> indices;
};
struct ListedCueSheet {
    std::string catalog;
    uint64_t lead_in = 0;
    bool is_cd = false;
    std::vector<ListedTrack> tracks;
};

// The test cue sheet: three tracks over six seconds at 44.1 kHz, the second
// with a pre-gap (INDEX 00), a third index point and pre-emphasis, the first
// with an ISRC, a catalogue number, and titles and performers.
extern const char kDiscCue[];
// Sample frames of the audio the files hold: 6 s at 44.1 kHz, 16-bit stereo.
constexpr uint64_t kDiscFrames = 6 * 44100;

// The raw samples (16-bit little-endian stereo) of the files' audio, and a
// file holding them as the flac tool reads raw input.
const Bytes &DiscSamples();

// Encodes the disc's audio with `flac` and `options` (further flac options,
// quoted for the shell) into dir/name; its path. Throws when flac fails.
std::string FlacFile(const std::string &dir, const std::string &name, const std::string &options);

// The --picture option for a picture, its data written beside into dir.
std::string PictureOption(const std::string &dir, const PicturePlan &plan);
// The data a plan makes.
Bytes PictureData(const PicturePlan &plan);
// A picture block's body as a METADATA_BLOCK_PICTURE comment holds it, in base64.
std::string PictureComment(const PicturePlan &plan);

// metaflac --list of a native file's PICTURE blocks, in order, each with its
// exported data.
std::vector<ListedPicture> MetaflacPictures(const std::string &path);
// metaflac --list of its CUESHEET block; nothing when it has none.
std::optional<ListedCueSheet> MetaflacCueSheet(const std::string &path);

} // namespace fixtures
