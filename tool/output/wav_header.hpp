// RIFF/WAVE and RF64 headers for PCM and IEEE float samples, laid out as the
// flac tool lays out its own: a plain PCM format chunk for mono and stereo
// 8 and 16 bits, WAVE_FORMAT_EXTENSIBLE (valid bits and channel mask) for
// everything else, and for float a fact chunk as readers expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zevoflac {

// How samples sit in the file.
struct WavSamples {
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t container_bits = 16; // 8, 16, 24 or 32 bits per stored sample
    uint32_t valid_bits = 16;     // the significant (top) bits of each container
    bool is_float = false;        // IEEE float; then container and valid bits are 32
    uint32_t channel_mask = 0;    // speaker positions; 0: flac's for the count (channel_mask.hpp)

    uint32_t bytes_per_sample() const { return container_bits / 8; }
    uint32_t bytes_per_frame() const { return channels * bytes_per_sample(); }
};

enum class WavLayout {
    Riff,         // RIFF/WAVE
    RiffWithRoom, // RIFF/WAVE with a JUNK chunk where RF64's ds64 chunk fits
    Rf64,         // RF64/WAVE with its ds64 chunk; the same size as RiffWithRoom
};

// Header bytes before the samples.
size_t wav_header_bytes(const WavSamples &samples, WavLayout layout);

// The header for `data_bytes` bytes of samples. nullopt writes every size as
// 0xFFFFFFFF, the streaming convention for "unknown, read to the end", which
// sox, ffmpeg and libsndfile all follow (RIFF layouts only). Throws
// std::length_error when the data does not fit the layout.
std::vector<unsigned char> wav_header(const WavSamples &samples, WavLayout layout,
                                      std::optional<uint64_t> data_bytes);

// The most sample bytes a RIFF layout can hold: its 32-bit RIFF size must
// count the whole file after its first 8 bytes, pad byte included.
uint64_t riff_data_limit(const WavSamples &samples, WavLayout layout);

}  // namespace zevoflac
