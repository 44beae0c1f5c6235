// zevoflac_bench: how fast the plugin decodes and moves, against libFLAC alone.
//
//   zevoflac_bench [FILE] [--seconds N] [--repeat N] [--seeks N]
//
// Without FILE it synthesizes N seconds (default 300) of 44.1 kHz 16-bit stereo
// music-like signal and an 8-bit twin of it, and encodes each with libFLAC at
// level 5 with a seek table, native and Ogg. With FILE (native or Ogg FLAC) it
// measures that file alone, in the output forms its depth has.
//
// It times, best of --repeat runs (default 5), the runs of one file taking turns:
//   the floor: libFLAC's stream decoder over the bytes in memory, with a write
//     callback that folds every sample into a checksum;
//   the plugin: a stream made over the same bytes as a memory source, read
//     through the stand-in host's zevo_stream_read in 64 KiB chunks, in each
//     output form (16-bit, float, and 8-bit for 8-bit files);
//   moves: --seeks (default 500) random sample frames from a fixed seed, each
//     followed by a read of one block's worth, through zevo_stream_set_position,
//     against FLAC__stream_decoder_seek_absolute and one process_single on a
//     plain libFLAC decoder over the same bytes;
//   loopback (net_bench.cpp): the 16-bit decode of each file over http from a
//     server on 127.0.0.1 at full speed, against a local open of the same file.
#include "net_bench.h"
#include "zevo.h"
#include "zevoflac.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChunk = 64 * 1024;

[[noreturn]] void Fail(const std::string &what)
{
    std::fprintf(stderr, "zevoflac_bench: %s\n", what.c_str());
    std::exit(1);
}

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- The signal ------------------------------------------------------------

// A table of one sine period, read with linear interpolation.
class Wavetable {
public:
    Wavetable() : table_(kSize + 1)
    {
        for (size_t i = 0; i <= kSize; i++)
            table_[i] = static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i) / kSize));
    }
    // `phase` in periods, [0, 1).
    float operator()(double phase) const
    {
        const double at = phase * kSize;
        const size_t i = static_cast<size_t>(at);
        const float frac = static_cast<float>(at - static_cast<double>(i));
        return table_[i] + (table_[i + 1] - table_[i]) * frac;
    }

private:
    static constexpr size_t kSize = 4096;
    std::vector<float> table_;
};

struct Voice {
    double frequency = 0;
    double phase = 0;
    float pan = 0.5f;   // 0 left .. 1 right
    float level = 0;
    uint64_t start = 0; // frame the note began at
    uint64_t length = 0;
};

// Something like music, so that the encoder's predictors meet what they meet in
// practice: chords of harmonic notes with attack and decay, a bass line, a noise
// hi-hat on the beat, a little background hiss; interleaved 16-bit stereo.
std::vector<int32_t> Synthesize(uint64_t frames)
{
    static const double scale[] = {0, 2, 3, 5, 7, 8, 10}; // minor scale steps
    const Wavetable sine;
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::normal_distribution<float> hiss(0.0f, 1.0f);

    std::vector<int32_t> out(frames * 2);
    std::vector<Voice> voices;
    const uint64_t beat = kRate / 4; // 240 beats a minute, a chord every two
    float hat = 0;
    for (uint64_t i = 0; i < frames; i++) {
        if (i % (2 * beat) == 0) {
            voices.clear();
            const int root = static_cast<int>(random() % 7);
            for (int n = 0; n < 3; n++) {
                const int step = root + 2 * n;
                const double semitones = scale[step % 7] + 12.0 * (step / 7);
                Voice v;
                v.frequency = 220.0 * std::pow(2.0, semitones / 12.0);
                v.pan = 0.2f + 0.6f * unit(random);
                v.level = 0.12f + 0.05f * unit(random);
                v.start = i;
                v.length = 2 * beat;
                voices.push_back(v);
            }
            Voice bass;
            bass.frequency = 55.0 * std::pow(2.0, scale[root] / 12.0);
            bass.level = 0.22f;
            bass.start = i;
            bass.length = 2 * beat;
            voices.push_back(bass);
        }
        if (i % beat == 0)
            hat = 0.08f;
        float left = 0, right = 0;
        for (Voice &v : voices) {
            const double t = static_cast<double>(i - v.start) / kRate;
            const float envelope = static_cast<float>(std::min(1.0, t * 200.0) * std::exp(-3.0 * t));
            float s = sine(v.phase) + 0.5f * sine(std::fmod(2 * v.phase, 1.0)) + 0.25f * sine(std::fmod(3 * v.phase, 1.0));
            s *= v.level * envelope;
            left += s * (1.0f - v.pan);
            right += s * v.pan;
            v.phase = std::fmod(v.phase + v.frequency / kRate, 1.0);
        }
        const float noise = hat * (unit(random) * 2.0f - 1.0f);
        hat *= 0.9992f;
        left += noise + 0.0005f * hiss(random);
        right += noise * 0.8f + 0.0005f * hiss(random);
        out[2 * i] = static_cast<int32_t>(std::lround(std::clamp(left, -1.0f, 1.0f) * 32767.0f));
        out[2 * i + 1] = static_cast<int32_t>(std::lround(std::clamp(right, -1.0f, 1.0f) * 32767.0f));
    }
    return out;
}

// ---- Encoding ----------------------------------------------------------------

struct Sink {
    Bytes bytes;
    size_t position = 0;
};

FLAC__StreamEncoderWriteStatus SinkWrite(const FLAC__StreamEncoder *, const FLAC__byte buffer[], size_t bytes,
                                         uint32_t, uint32_t, void *client)
{
    Sink *sink = static_cast<Sink *>(client);
    if (sink->position + bytes > sink->bytes.size())
        sink->bytes.resize(sink->position + bytes);
    std::memcpy(sink->bytes.data() + sink->position, buffer, bytes);
    sink->position += bytes;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus SinkSeek(const FLAC__StreamEncoder *, FLAC__uint64 offset, void *client)
{
    static_cast<Sink *>(client)->position = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus SinkTell(const FLAC__StreamEncoder *, FLAC__uint64 *offset, void *client)
{
    *offset = static_cast<Sink *>(client)->position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

FLAC__StreamEncoderReadStatus SinkRead(const FLAC__StreamEncoder *, FLAC__byte buffer[], size_t *bytes, void *client)
{
    Sink *sink = static_cast<Sink *>(client);
    const size_t left = sink->bytes.size() - std::min(sink->position, sink->bytes.size());
    *bytes = std::min(*bytes, left);
    if (*bytes == 0)
        return FLAC__STREAM_ENCODER_READ_STATUS_END_OF_STREAM;
    std::memcpy(buffer, sink->bytes.data() + sink->position, *bytes);
    sink->position += *bytes;
    return FLAC__STREAM_ENCODER_READ_STATUS_CONTINUE;
}

// Level 5 with a seek point every 10 seconds, as the flac tool writes by default.
Bytes Encode(const std::vector<int32_t> &interleaved, unsigned bits, bool ogg)
{
    const uint64_t frames = interleaved.size() / 2;
    FLAC__StreamEncoder *encoder = FLAC__stream_encoder_new();
    FLAC__StreamMetadata *table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
    if (!encoder || !table ||
        !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(table, 10 * kRate, frames) ||
        !FLAC__metadata_object_seektable_template_sort(table, true))
        Fail("cannot set up the encoder");
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, bits);
    FLAC__stream_encoder_set_sample_rate(encoder, kRate);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    FLAC__stream_encoder_set_total_samples_estimate(encoder, frames);
    FLAC__stream_encoder_set_metadata(encoder, &table, 1);
    if (ogg)
        FLAC__stream_encoder_set_ogg_serial_number(encoder, 1);
    Sink sink;
    const FLAC__StreamEncoderInitStatus init =
        ogg ? FLAC__stream_encoder_init_ogg_stream(encoder, SinkRead, SinkWrite, SinkSeek, SinkTell, nullptr, &sink)
            : FLAC__stream_encoder_init_stream(encoder, SinkWrite, SinkSeek, SinkTell, nullptr, &sink);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        Fail(std::string("encoder: ") + FLAC__StreamEncoderInitStatusString[init]);
    constexpr uint64_t kStep = 1 << 16;
    for (uint64_t at = 0; at < frames; at += kStep) {
        const unsigned n = static_cast<unsigned>(std::min(kStep, frames - at));
        if (!FLAC__stream_encoder_process_interleaved(encoder, interleaved.data() + 2 * at, n))
            Fail("encoding failed");
    }
    if (!FLAC__stream_encoder_finish(encoder))
        Fail("encoding failed to finish");
    FLAC__stream_encoder_delete(encoder);
    FLAC__metadata_object_delete(table);
    return sink.bytes;
}

// ---- libFLAC alone -------------------------------------------------------------

// A libFLAC decoder over bytes in memory with the full set of callbacks, as the
// plugin sets up its own.
class PlainDecoder {
public:
    PlainDecoder(const Bytes &image, bool ogg) : image_(image)
    {
        decoder_ = FLAC__stream_decoder_new();
        if (!decoder_)
            Fail("no decoder");
        const FLAC__StreamDecoderInitStatus init =
            ogg ? FLAC__stream_decoder_init_ogg_stream(decoder_, Read, Seek, Tell, Length, Eof, Write, Metadata, Error,
                                                       this)
                : FLAC__stream_decoder_init_stream(decoder_, Read, Seek, Tell, Length, Eof, Write, Metadata, Error,
                                                   this);
        if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK || !FLAC__stream_decoder_process_until_end_of_metadata(decoder_))
            Fail("libFLAC cannot read the file's metadata");
    }
    ~PlainDecoder() { FLAC__stream_decoder_delete(decoder_); }
    PlainDecoder(const PlainDecoder &) = delete;
    PlainDecoder &operator=(const PlainDecoder &) = delete;

    FLAC__StreamDecoder *decoder() { return decoder_; }
    const FLAC__StreamMetadata_StreamInfo &info() const { return info_; }
    uint64_t checksum() const { return checksum_; }
    uint64_t frames_decoded() const { return frames_decoded_; }

private:
    static PlainDecoder *Self(void *client) { return static_cast<PlainDecoder *>(client); }

    static FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes,
                                              void *client)
    {
        PlainDecoder *self = Self(client);
        const size_t left = self->image_.size() - self->position_;
        *bytes = std::min(*bytes, left);
        if (*bytes == 0)
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        std::memcpy(buffer, self->image_.data() + self->position_, *bytes);
        self->position_ += *bytes;
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderSeekStatus Seek(const FLAC__StreamDecoder *, FLAC__uint64 offset, void *client)
    {
        PlainDecoder *self = Self(client);
        if (offset > self->image_.size())
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        self->position_ = offset;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    static FLAC__StreamDecoderTellStatus Tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *client)
    {
        *offset = Self(client)->position_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderLengthStatus Length(const FLAC__StreamDecoder *, FLAC__uint64 *length, void *client)
    {
        *length = Self(client)->image_.size();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }
    static FLAC__bool Eof(const FLAC__StreamDecoder *, void *client)
    {
        return Self(client)->position_ >= Self(client)->image_.size();
    }
    // Every sample goes into the checksum, so no decoded value goes unread.
    static FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                                const FLAC__int32 *const buffer[], void *client)
    {
        PlainDecoder *self = Self(client);
        uint64_t sum = self->checksum_;
        for (uint32_t c = 0; c < frame->header.channels; c++) {
            uint32_t part = 0;
            const FLAC__int32 *samples = buffer[c];
            for (uint32_t i = 0; i < frame->header.blocksize; i++)
                part += static_cast<uint32_t>(samples[i]);
            sum = sum * 1000003u + part;
        }
        self->checksum_ = sum;
        self->frames_decoded_ += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void Metadata(const FLAC__StreamDecoder *, const FLAC__StreamMetadata *metadata, void *client)
    {
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
            Self(client)->info_ = metadata->data.stream_info;
    }
    static void Error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *)
    {
    }

    const Bytes &image_;
    size_t position_ = 0;
    FLAC__StreamDecoder *decoder_ = nullptr;
    FLAC__StreamMetadata_StreamInfo info_{};
    uint64_t checksum_ = 0;
    uint64_t frames_decoded_ = 0;
};

// ---- Measurements --------------------------------------------------------------

struct File {
    std::string name; // "native", "Ogg", "8-bit native", ...
    Bytes image;
    bool ogg = false;
    FLAC__StreamMetadata_StreamInfo info{};
};

// Runs every measurement once per round, `repeat` rounds, and gives each one's
// best time in seconds. Taking turns, rather than repeating one measurement
// before the next, lets a change in the machine's load fall on all of them
// alike.
std::vector<double> BestOfRounds(unsigned repeat, const std::vector<std::function<void()>> &runs)
{
    std::vector<double> best(runs.size(), 1e300);
    for (unsigned round = 0; round < repeat; round++) {
        for (size_t i = 0; i < runs.size(); i++) {
            const Clock::time_point start = Clock::now();
            runs[i]();
            best[i] = std::min(best[i], Seconds(start));
        }
    }
    return best;
}

// Returns the checksum of the samples.
uint64_t FloorDecode(const File &file)
{
    PlainDecoder plain(file.image, file.ogg);
    if (!FLAC__stream_decoder_process_until_end_of_stream(plain.decoder()))
        Fail("libFLAC failed to decode " + file.name);
    if (plain.frames_decoded() != file.info.total_samples)
        Fail("libFLAC decoded a wrong number of frames of " + file.name);
    return plain.checksum();
}

StreamHandle OpenStream(const File &file, uint32_t flags)
{
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFile(1, file.image.data(), 0, file.image.size(), flags);
    if (!handle)
        Fail("the plugin refused " + file.name + ": " + zevo_error_text(zevo_error()));
    return handle;
}

void PluginDecode(const File &file, uint32_t flags, uint32_t frame_bytes, std::vector<uint8_t> &buffer)
{
    const StreamHandle handle = OpenStream(file, flags);
    uint64_t total = 0;
    while (!zevo_stream_ended(handle)) {
        const uint64_t got = zevo_stream_read(handle, buffer.data(), kChunk);
        if (got == ZEVO_FAIL64 || (got == 0 && !zevo_stream_ended(handle)))
            Fail("the plugin stopped delivering " + file.name);
        total += got;
    }
    zevo_stream_free(handle);
    if (total != file.info.total_samples * frame_bytes)
        Fail("the plugin delivered a wrong number of bytes of " + file.name);
}

std::vector<uint64_t> SeekTargets(const File &file, unsigned count)
{
    std::mt19937_64 random(12345);
    std::uniform_int_distribution<uint64_t> anywhere(0, file.info.total_samples - 1);
    std::vector<uint64_t> targets(count);
    for (uint64_t &t : targets)
        t = anywhere(random);
    return targets;
}

void FloorSeeks(PlainDecoder &plain, const File &file, const std::vector<uint64_t> &targets)
{
    for (const uint64_t target : targets) {
        if (!FLAC__stream_decoder_seek_absolute(plain.decoder(), target))
            Fail("libFLAC could not seek in " + file.name);
        if (!FLAC__stream_decoder_process_single(plain.decoder()))
            Fail("libFLAC could not decode after a seek in " + file.name);
    }
}

void PluginSeeks(StreamHandle handle, const File &file, const std::vector<uint64_t> &targets,
                 std::vector<uint8_t> &buffer)
{
    const uint32_t frame_bytes = file.info.channels * (file.info.bits_per_sample == 8 ? 1u : 2u);
    const uint64_t block = uint64_t{file.info.max_blocksize} * frame_bytes;
    buffer.resize(block);
    for (const uint64_t target : targets) {
        if (!zevo_stream_set_position(handle, target * frame_bytes, POS_BYTES))
            Fail("the plugin could not move in " + file.name + ": " + zevo_error_text(zevo_error()));
        if (zevo_stream_read(handle, buffer.data(), block) == ZEVO_FAIL64)
            Fail("the plugin could not read after a move in " + file.name);
    }
}

void PrintDecodeHeader()
{
    std::printf("\n%-34s %9s %12s %10s %9s\n", "decode", "seconds", "x realtime", "MB/s out", "vs floor");
}

void PrintDecodeRow(const std::string &what, double seconds, double duration, double out_bytes, double floor)
{
    std::printf("%-34s %9.3f %12.1f %10.1f %9.3f\n", what.c_str(), seconds, duration / seconds,
                out_bytes / seconds / 1e6, seconds / floor);
}

struct Options {
    std::string path;
    double seconds = 300;
    unsigned repeat = 5;
    unsigned seeks = 500;
};

Options Parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Fail(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--seconds") {
            options.seconds = std::atof(value().c_str());
            if (!(options.seconds >= 1))
                Fail("--seconds needs a number of at least 1");
        } else if (arg == "--repeat") {
            options.repeat = static_cast<unsigned>(std::atoi(value().c_str()));
            if (options.repeat == 0)
                Fail("--repeat needs a number of at least 1");
        } else if (arg == "--seeks") {
            options.seeks = static_cast<unsigned>(std::atoi(value().c_str()));
            if (options.seeks == 0)
                Fail("--seeks needs a number of at least 1");
        } else if (arg == "-h" || arg == "--help") {
            std::printf("usage: zevoflac_bench [FILE] [--seconds N] [--repeat N] [--seeks N]\n");
            std::exit(0);
        } else if (!arg.empty() && arg[0] == '-') {
            Fail("unknown option " + arg);
        } else if (options.path.empty()) {
            options.path = arg;
        } else {
            Fail("one file at most");
        }
    }
    return options;
}

File Load(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path);
    File file;
    file.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    file.ogg = file.image.size() >= 4 && std::memcmp(file.image.data(), "OggS", 4) == 0;
    file.name = file.ogg ? "Ogg" : "native";
    return file;
}

void Describe(File &file)
{
    PlainDecoder plain(file.image, file.ogg);
    file.info = plain.info();
    if (file.info.total_samples == 0)
        Fail(file.name + " has no total sample count");
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = Parse(argc, argv);

    std::vector<File> files;
    if (!options.path.empty()) {
        files.push_back(Load(options.path));
        Describe(files[0]);
        const auto &info = files[0].info;
        std::printf("%s: %s FLAC, %.1f s of %u Hz %u-bit, %u channels, %.1f MB\n", options.path.c_str(),
                    files[0].name.c_str(), static_cast<double>(info.total_samples) / info.sample_rate,
                    info.sample_rate, info.bits_per_sample, info.channels, static_cast<double>(files[0].image.size()) / 1e6);
    } else {
        const uint64_t frames = static_cast<uint64_t>(options.seconds * kRate);
        const Clock::time_point start = Clock::now();
        const std::vector<int32_t> signal = Synthesize(frames);
        std::vector<int32_t> twin(signal.size());
        std::transform(signal.begin(), signal.end(), twin.begin(), [](int32_t s) { return s >> 8; });
        files.resize(4);
        const char *names[] = {"native", "Ogg", "8-bit native", "8-bit Ogg"};
        std::vector<std::thread> encoders;
        for (size_t i = 0; i < 4; i++) {
            files[i].name = names[i];
            files[i].ogg = i % 2 == 1;
            encoders.emplace_back([&, i] { files[i].image = Encode(i < 2 ? signal : twin, i < 2 ? 16 : 8, files[i].ogg); });
        }
        for (std::thread &t : encoders)
            t.join();
        for (File &file : files)
            Describe(file);
        std::printf("%.1f s of 44100 Hz stereo, synthesized and encoded at level 5 with a seek point every 10 s "
                    "(%.1f s)\n",
                    options.seconds, Seconds(start));
        for (const File &file : files)
            std::printf("  %-13s %8.2f MB\n", file.name.c_str(), static_cast<double>(file.image.size()) / 1e6);
    }
    std::printf("best of %u runs; the plugin reads through zevo_stream_read in %u KiB chunks from a memory source\n",
                options.repeat, kChunk / 1024);

    PrintDecodeHeader();
    std::vector<uint8_t> buffer(kChunk);
    for (const File &file : files) {
        const auto &info = file.info;
        const double duration = static_cast<double>(info.total_samples) / info.sample_rate;
        const double samples = static_cast<double>(info.total_samples) * info.channels;
        const bool eight = info.bits_per_sample == 8;
        const uint32_t fixed_bytes = eight ? 1u : 2u;
        uint64_t checksum = 0;
        const std::vector<double> best = BestOfRounds(
            options.repeat, {
                                [&] { checksum = FloorDecode(file); },
                                [&] { PluginDecode(file, 0, info.channels * fixed_bytes, buffer); },
                                [&] { PluginDecode(file, FLAG_FLOAT_SAMPLES, info.channels * 4, buffer); },
                            });
        // The floor's "output" counts the decoded samples at 2 bytes each.
        PrintDecodeRow("libFLAC floor, " + file.name, best[0], duration, samples * 2, best[0]);
        PrintDecodeRow(std::string(eight ? "plugin 8-bit, " : "plugin 16-bit, ") + file.name, best[1], duration,
                       samples * fixed_bytes, best[0]);
        PrintDecodeRow("plugin float, " + file.name, best[2], duration, samples * 4, best[0]);
        std::fflush(stdout);
    }

    PrintLoopbackHeader();
    for (const File &file : files)
        if (file.info.bits_per_sample != 8 || files.size() == 1)
            LoopbackBench(file.name, file.image, file.info.total_samples * file.info.channels * 2, options.repeat);

    std::printf("\n%-34s %14s %10s\n", "moves (then one block read)", "microseconds", "vs libFLAC");
    for (const File &file : files) {
        if (file.info.bits_per_sample == 8 && files.size() > 1)
            continue; // the same moves as the 16-bit file's
        const std::vector<uint64_t> targets = SeekTargets(file, options.seeks);
        PlainDecoder plain(file.image, file.ogg);
        const StreamHandle handle = OpenStream(file, 0);
        const std::vector<double> best =
            BestOfRounds(options.repeat, {
                                             [&] { FloorSeeks(plain, file, targets); },
                                             [&] { PluginSeeks(handle, file, targets, buffer); },
                                         });
        zevo_stream_free(handle);
        const double moves = static_cast<double>(targets.size());
        std::printf("%-34s %14.1f %10.3f\n", ("libFLAC seek_absolute, " + file.name).c_str(), best[0] / moves * 1e6,
                    1.0);
        std::printf("%-34s %14.1f %10.3f\n", ("plugin set_position, " + file.name).c_str(), best[1] / moves * 1e6,
                    best[1] / best[0]);
        std::fflush(stdout);
    }
    std::printf("\n%u random moves, fixed seed; libFLAC: seek_absolute then one process_single; plugin: "
                "zevo_stream_set_position then one block's worth of bytes read\n",
                options.seeks);
    return 0;
}
