/*
 * Synthesizes the test signal frame by frame. Every half second a fresh set of voices replaces the
 * old one; each frame sums the voices through a shared sine table, then adds the hi-hat noise, the
 * rear echo and the hiss, and rounds to integers. All random draws come from one generator in
 * program order, so adding, removing or reordering a draw changes everything after it for the same
 * seed.
 */
#include "bench_signal.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace bench {
namespace {

// A table of one sine period, read with linear interpolation.
class Wavetable {
public:
    // The extra entry closes the period, so that interpolating from the last slot, 4095, still has
    // a right-hand neighbour.
    Wavetable() : table_(kSize + 1)
    {
        for (size_t i = 0; i <= kSize; i++)
            table_[i] = static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i) / kSize));
    }
    // `phase` in periods, [0, 1).
    float operator()(double phase) const
    {
        // A phase of 0.1 gives 409.6: slot 409, and 0.6 of the way to slot 410. A phase of 1 would
        // read past the table, so callers wrap it first.
        const double at = phase * kSize;
        const size_t i = static_cast<size_t>(at);
        const float frac = static_cast<float>(at - static_cast<double>(i));
        return table_[i] + (table_[i + 1] - table_[i]) * frac;
    }

private:
    static constexpr size_t kSize = 4096;
    std::vector<float> table_;
};

double Fraction(double x)
{
    return x - std::floor(x);
}

struct Voice {
    double step = 0;  // phase advance per frame, in periods
    double phase = 0;
    float level = 0;
    float attack = 0; // rises to 1 over 5 ms
    float decay = 1;  // falls as exp(-3 t)
    std::vector<float> gain; // per channel
};

constexpr uint32_t kLfe = 3; // L R C LFE Ls Rs

} // namespace

std::vector<int32_t> Synthesize(uint64_t frames, const SignalShape &shape, uint32_t seed)
{
    static const double scale[] = {0, 2, 3, 5, 7, 8, 10}; // minor scale steps
    const Wavetable sine;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> hiss(0.0f, 1.0f);

    const uint32_t channels = shape.channels;
    const bool surround = channels == 6;
    const double rate = shape.rate;
    // The largest positive sample, 32767 at 16 bits. Scaling by it keeps both signs in range, and
    // -32768 is not used.
    const float full = static_cast<float>((int64_t{1} << (shape.bits - 1)) - 1);
    const float hiss_level = shape.bits > 16 ? 0.00004f : 0.0004f;
    // Per-frame steps: the attack reaches 1 after rate / 200 frames, and the repeated factor
    // multiplies up to exp(-3) over one second, about 0.22 by the end of a chord.
    const float attack_step = static_cast<float>(200.0 / rate);
    const float decay_factor = static_cast<float>(std::exp(-3.0 / rate));

    // Where each voice sits: stereo pans between left and right; other layouts
    // spread it over the channels at random.
    const auto place = [&](Voice &v, bool bass) {
        v.gain.assign(channels, 0.0f);
        if (channels == 1) {
            v.gain[0] = 1.0f;
        } else if (channels == 2 || surround) {
            // The pan stays between 0.2 and 0.8 and the two gains add up to 1. The bass is centred
            // without a draw.
            const float pan = bass ? 0.5f : 0.2f + 0.6f * unit(random);
            v.gain[0] = 1.0f - pan;
            v.gain[1] = pan;
            if (surround) {
                v.gain[2] = bass ? 0.7f : 0.5f * unit(random);
                v.gain[kLfe] = bass ? 0.9f : 0.0f;
            }
        } else {
            for (float &g : v.gain)
                g = unit(random);
        }
    };

    // The rear channels hear the front 23 ms later and quieter.
    const size_t delay = static_cast<size_t>(rate * 0.023);
    // Ring buffers of one delay each, about 1,104 frames at 48 kHz; they start silent.
    std::vector<float> echo_left(surround ? delay : 0), echo_right(surround ? delay : 0);

    std::vector<int32_t> out(frames * channels);
    std::vector<float> mix(channels);
    std::vector<Voice> voices;
    const uint64_t beat = static_cast<uint64_t>(rate / 4); // 240 beats a minute, a chord every two
    float hat = 0;
    // Rescaled so that the hat fades equally fast in time at any rate: about 0.99963 per frame at
    // 96 kHz.
    const float hat_decay = static_cast<float>(std::pow(0.9992, 44100.0 / rate));
    for (uint64_t i = 0; i < frames; i++) {
        // True at frame 0 too, so there are voices from the start.
        if (i % (2 * beat) == 0) {
            voices.clear();
            const int root = static_cast<int>(random() % 7);
            for (int n = 0; n < 3; n++) {
                // Every second scale step from the root makes a triad, carrying into the next
                // octave past step 6: root 5 takes steps 5, 7 and 9, which are 8, 12 and 15
                // semitones.
                const int step = root + 2 * n;
                const double semitones = scale[step % 7] + 12.0 * (step / 7);
                Voice v;
                v.step = 220.0 * std::pow(2.0, semitones / 12.0) / rate;
                v.level = 0.12f + 0.05f * unit(random);
                place(v, false);
                voices.push_back(v);
            }
            Voice bass;
            bass.step = 55.0 * std::pow(2.0, scale[root] / 12.0) / rate;
            bass.level = 0.22f;
            place(bass, true);
            voices.push_back(bass);
        }
        if (i % beat == 0)
            hat = 0.08f;
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (Voice &v : voices) {
            // The second and third harmonics run past one period, so they are wrapped again before
            // the lookup.
            float s = sine(v.phase) + 0.5f * sine(Fraction(2 * v.phase)) + 0.25f * sine(Fraction(3 * v.phase));
            s *= v.level * v.attack * v.decay;
            for (uint32_t c = 0; c < channels; c++)
                mix[c] += s * v.gain[c];
            v.phase = Fraction(v.phase + v.step);
            v.attack = std::min(1.0f, v.attack + attack_step);
            v.decay *= decay_factor;
        }
        const float noise = hat * (unit(random) * 2.0f - 1.0f);
        hat *= hat_decay;
        for (uint32_t c = 0; c < channels; c++) {
            if (!(surround && c == kLfe))
                mix[c] += noise * (c % 2 ? 0.8f : 1.0f);
        }
        if (surround) {
            const size_t at = i % delay;
            // The slot is read before it is overwritten, so it yields the front channels from
            // exactly `delay` frames ago.
            const float left = echo_left[at], right = echo_right[at];
            echo_left[at] = mix[0];
            echo_right[at] = mix[1];
            mix[4] += 0.4f * left;
            mix[5] += 0.4f * right;
        }
        for (uint32_t c = 0; c < channels; c++) {
            // Each channel draws its own hiss. The clamp keeps the loudest sums within the sample
            // depth.
            const float v = std::clamp(mix[c] + hiss_level * hiss(random), -1.0f, 1.0f);
            out[i * channels + c] = static_cast<int32_t>(std::lround(v * full));
        }
    }
    return out;
}

} // namespace bench
