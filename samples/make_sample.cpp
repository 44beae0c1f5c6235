// Writes the bundled samples: 20 seconds of 44100 Hz 16-bit stereo, a slow
// sweep over an A major chord on a drone, encoded by libFLAC once as native
// FLAC and once as Ogg FLAC, with Vorbis comments and a seek table.
//
//   zevoflac_make_sample OUT.flac OUT.oga
//
// The signal is computed from fixed formulas and the Ogg serial number is
// fixed, so the files come out the same on every run with the same libFLAC.

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr unsigned kRate = 44100;
constexpr unsigned kChannels = 2;
constexpr unsigned kBits = 16;
constexpr unsigned kSeconds = 20;
constexpr uint64_t kFrames = uint64_t{kRate} * kSeconds;
constexpr unsigned kSeekPoints = 20;
constexpr long kOggSerial = 1;
constexpr double kTwoPi = 6.283185307179586476925286766559;

// A sine of steady frequency, entering at `start` seconds with a short fade
// and placed between the speakers by `pan` (0 left, 1 right).
struct Tone {
    double frequency;
    double amplitude;
    double start;
    double pan;
};

constexpr Tone kTones[] = {
    {110.00, 0.14, 0.0, 0.50}, // A2, the drone
    {220.00, 0.10, 1.0, 0.30}, // A3
    {277.18, 0.09, 3.0, 0.70}, // C#4
    {329.63, 0.09, 5.0, 0.40}, // E4
    {440.00, 0.06, 7.0, 0.60}, // A4
};

double fade_in(double t, double length) {
    if (t <= 0) return 0;
    if (t >= length) return 1;
    return 0.5 - 0.5 * std::cos(kTwoPi * 0.5 * t / length);
}

// Interleaved samples of the whole signal.
std::vector<FLAC__int32> synthesize() {
    std::vector<FLAC__int32> samples(kFrames * kChannels);
    double sweep_phase = 0;
    for (uint64_t frame = 0; frame < kFrames; ++frame) {
        const double t = static_cast<double>(frame) / kRate;
        // The whole piece fades in over 0.5 s and out over the last 1.5 s,
        // with a slow swell of a 4 s period.
        const double envelope = fade_in(t, 0.5) * fade_in(kSeconds - t, 1.5) *
                                (0.85 + 0.15 * std::sin(kTwoPi * t / 4.0));
        double left = 0;
        double right = 0;
        for (const Tone &tone : kTones) {
            const double level = tone.amplitude * fade_in(t - tone.start, 0.8);
            const double value = level * std::sin(kTwoPi * tone.frequency * t);
            left += value * (1 - tone.pan);
            right += value * tone.pan;
        }
        // A sine gliding exponentially from 330 Hz to 1320 Hz, moving from
        // left to right; its phase is the running sum of its frequency.
        const double sweep_frequency = 330.0 * std::exp2(2.0 * t / kSeconds);
        sweep_phase += kTwoPi * sweep_frequency / kRate;
        const double sweep = 0.08 * std::sin(sweep_phase);
        const double sweep_pan = t / kSeconds;
        left += sweep * (1 - sweep_pan);
        right += sweep * sweep_pan;

        const auto to_sample = [envelope](double value) {
            const double scaled = std::round(value * envelope * 32767.0);
            return static_cast<FLAC__int32>(std::clamp(scaled, -32768.0, 32767.0));
        };
        samples[frame * kChannels] = to_sample(left);
        samples[frame * kChannels + 1] = to_sample(right);
    }
    return samples;
}

struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata *block) const { FLAC__metadata_object_delete(block); }
};
using Metadata = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder *encoder) const { FLAC__stream_encoder_delete(encoder); }
};

bool add_comment(FLAC__StreamMetadata *block, const char *name, const char *value) {
    FLAC__StreamMetadata_VorbisComment_Entry entry;
    return FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value) &&
           FLAC__metadata_object_vorbiscomment_append_comment(block, entry, /*copy=*/false);
}

// The encoder fills in the seek table it is given, so each file gets blocks
// of its own.
bool encode(const char *path, bool ogg, const std::vector<FLAC__int32> &samples) {
    Metadata comments(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    Metadata seek_table(FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE));
    if (!comments || !seek_table || !add_comment(comments.get(), "TITLE", "Slow sweep over an A major chord") ||
        !add_comment(comments.get(), "ARTIST", "libzevoflac") ||
        !add_comment(comments.get(), "COMMENT", "20 s, 44.1 kHz \xE2\x80\x94 synthesized by zevoflac_make_sample") ||
        !FLAC__metadata_object_seektable_template_append_spaced_points(seek_table.get(), kSeekPoints, kFrames) ||
        !FLAC__metadata_object_seektable_template_sort(seek_table.get(), /*compact=*/true)) {
        std::fprintf(stderr, "%s: cannot build the metadata\n", path);
        return false;
    }
    FLAC__StreamMetadata *blocks[] = {comments.get(), seek_table.get()};

    std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> encoder(FLAC__stream_encoder_new());
    if (!encoder) return false;
    FLAC__StreamEncoder *e = encoder.get();
    bool ok = FLAC__stream_encoder_set_verify(e, true) && FLAC__stream_encoder_set_compression_level(e, 8) &&
              FLAC__stream_encoder_set_channels(e, kChannels) && FLAC__stream_encoder_set_bits_per_sample(e, kBits) &&
              FLAC__stream_encoder_set_sample_rate(e, kRate) &&
              FLAC__stream_encoder_set_total_samples_estimate(e, kFrames) &&
              FLAC__stream_encoder_set_metadata(e, blocks, 2);
    if (ok && ogg) ok = FLAC__stream_encoder_set_ogg_serial_number(e, kOggSerial);
    if (!ok) {
        std::fprintf(stderr, "%s: cannot configure the encoder\n", path);
        return false;
    }
    const FLAC__StreamEncoderInitStatus status = ogg ? FLAC__stream_encoder_init_ogg_file(e, path, nullptr, nullptr)
                                                     : FLAC__stream_encoder_init_file(e, path, nullptr, nullptr);
    if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        std::fprintf(stderr, "%s: %s\n", path, FLAC__StreamEncoderInitStatusString[status]);
        return false;
    }
    constexpr uint64_t kChunkFrames = 4096;
    for (uint64_t frame = 0; ok && frame < kFrames; frame += kChunkFrames) {
        const auto frames = static_cast<unsigned>(std::min(kChunkFrames, kFrames - frame));
        ok = FLAC__stream_encoder_process_interleaved(e, samples.data() + frame * kChannels, frames);
    }
    // finish() keeps the state of a failure for get_state() to tell.
    if (!ok || !FLAC__stream_encoder_finish(e)) {
        std::fprintf(stderr, "%s: %s\n", path, FLAC__StreamEncoderStateString[FLAC__stream_encoder_get_state(e)]);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT.flac OUT.oga\n", argv[0]);
        return 2;
    }
    const std::vector<FLAC__int32> samples = synthesize();
    return encode(argv[1], /*ogg=*/false, samples) && encode(argv[2], /*ogg=*/true, samples) ? 0 : 1;
}
