// The speakers of a WAV file's channels: the channel mask of
// WAVE_FORMAT_EXTENSIBLE, as `flac -d` writes it for each channel count.
#pragma once

#include <cstdint>

namespace zevoflac {

// The speaker positions FLAC assigns to 1 to 8 channels, as WAVE channel
// mask bits, the way flac writes them; 0 (no positions) for more.
uint32_t flac_channel_mask(uint32_t channels);

}  // namespace zevoflac
