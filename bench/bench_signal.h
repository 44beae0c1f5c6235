// The benchmark's audio: something like music, synthesized from a fixed seed.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

struct SignalShape {
    uint32_t rate = 44100;
    uint32_t channels = 2;
    uint32_t bits = 16; // 8 to 24
};

// `frames` sample frames of interleaved samples, right-aligned at `shape.bits`:
// chords of harmonic notes with attack and decay, a bass line, a noise hi-hat
// on the beat and a little background hiss, each voice placed among the
// channels; with 6 channels (L R C LFE Ls Rs) the bass also feeds the LFE
// channel and the rear channels carry a quieter, later copy of the front.
// The hiss sits near the depth's own noise floor, so that the low bits of a
// 24-bit file are as busy as a recording's.
std::vector<int32_t> Synthesize(uint64_t frames, const SignalShape &shape, uint32_t seed);

} // namespace bench
