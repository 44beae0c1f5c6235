#include "output/channel_mask.hpp"

namespace zevoflac {

uint32_t flac_channel_mask(uint32_t channels) {
    // Mono is the centre; 3: L R C; 4: L R and the two back; 5: L R C and the
    // two sides; 6: 5 plus LFE; 7: L R C LFE, back centre, the two sides; 8:
    // L R C LFE, the two back, the two sides. FLAC names the surround pair of
    // 5 and 6 channels "back or surround"; flac writes it as the side pair
    // (0x607, 0x60F, not 0x37 and 0x3F), as ffmpeg does for 5.0 and 5.1.
    static constexpr uint32_t kMasks[] = {0, 0x4, 0x3, 0x7, 0x33, 0x607, 0x60F, 0x70F, 0x63F};
    return channels < sizeof kMasks / sizeof kMasks[0] ? kMasks[channels] : 0;
}

}  // namespace zevoflac
