// Test fixtures made here with libFLAC's encoder, so every test says what its
// file holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

using Bytes = std::vector<uint8_t>;

struct Encoding {
    unsigned rate = 44100;
    unsigned channels = 2;
    unsigned bits = 16;
    unsigned blocksize = 4096;
    unsigned level = 5;             // compression level 0..8
    bool ogg = false;               // FLAC in Ogg instead of native FLAC
    bool total_samples = true;      // false: STREAMINFO's total (and frame sizes) left 0
    unsigned seek_points = 0;       // seek table with this many points spread over the stream
    std::vector<std::string> comments; // Vorbis comments; a VORBIS_COMMENT block is written
                                       // when this is non-empty or `vorbis_block` is set
    bool vorbis_block = true;       // write a VORBIS_COMMENT block (libFLAC's vendor string)
    long ogg_serial = 7;            // serial number of the Ogg logical stream
};

// Encodes interleaved samples (right-aligned, of `bits` depth) into a file image.
Bytes Encode(const std::vector<int32_t> &interleaved, const Encoding &encoding);

// A deterministic signal of `frames` sample frames: tones, a sweep and noise
// from a fixed seed, reaching both ends of the depth's range.
std::vector<int32_t> Signal(unsigned frames, unsigned channels, unsigned bits, uint32_t seed = 1);

// The bytes of a native FLAC file image split into its parts: "fLaC", the
// metadata blocks (each with its 4-byte header) and the audio frames.
struct NativeLayout {
    std::vector<Bytes> blocks;
    Bytes frames;
};
NativeLayout Split(const Bytes &native);
// Joins parts again, setting the last-block bit on the final metadata block only.
Bytes Join(const NativeLayout &layout);
// A metadata block of `type` with `payload`, header included.
Bytes MetadataBlock(uint8_t type, const Bytes &payload);
// A VORBIS_COMMENT payload with exactly these bytes: vendor and comments may
// hold NULs, and a comment's stored length is its size.
Bytes VorbisCommentPayload(const std::string &vendor, const std::vector<std::string> &comments);

// Byte offsets at which the Ogg pages of an image start, in order, up to the
// first place that holds no whole page.
std::vector<size_t> OggPageOffsets(const Bytes &ogg);

// A fresh directory under the system's temporary directory, removed at exit.
std::string TempDir();
void WriteFile(const std::string &path, const Bytes &bytes);
Bytes ReadFile(const std::string &path);

} // namespace fixtures
