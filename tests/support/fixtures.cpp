#include "fixtures.h"

#include "encoder_sink.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

namespace fixtures {
namespace {

void Check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("encoder: ") + what);
}

} // namespace

Bytes Encode(const std::vector<int32_t> &interleaved, const Encoding &e)
{
    FLAC__StreamEncoder *encoder = FLAC__stream_encoder_new();
    Check(encoder != nullptr, "new");
    Check(FLAC__stream_encoder_set_channels(encoder, e.channels), "channels");
    Check(FLAC__stream_encoder_set_bits_per_sample(encoder, e.bits), "bits");
    Check(FLAC__stream_encoder_set_sample_rate(encoder, e.rate), "rate");
    Check(FLAC__stream_encoder_set_compression_level(encoder, e.level), "level");
    Check(FLAC__stream_encoder_set_blocksize(encoder, e.blocksize), "blocksize");
    // Frames a decoder of the reference's make can read, whatever the settings.
    Check(FLAC__stream_encoder_set_streamable_subset(encoder, false), "subset");
    if (e.ogg)
        Check(FLAC__stream_encoder_set_ogg_serial_number(encoder, e.ogg_serial), "serial");

    const unsigned frames = e.channels ? static_cast<unsigned>(interleaved.size() / e.channels) : 0;
    std::vector<FLAC__StreamMetadata *> blocks;
    if (e.seek_points) {
        FLAC__StreamMetadata *table = FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE);
        Check(table && FLAC__metadata_object_seektable_template_append_spaced_points(table, e.seek_points, frames),
              "seektable");
        blocks.push_back(table);
    }
    if (e.vorbis_block || !e.comments.empty()) {
        FLAC__StreamMetadata *tags = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        Check(tags != nullptr, "vorbis comment");
        for (const std::string &text : e.comments) {
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            entry.length = static_cast<FLAC__uint32>(text.size());
            entry.entry = reinterpret_cast<FLAC__byte *>(const_cast<char *>(text.data()));
            Check(FLAC__metadata_object_vorbiscomment_append_comment(tags, entry, true), "comment");
        }
        blocks.push_back(tags);
    }
    if (!blocks.empty())
        Check(FLAC__stream_encoder_set_metadata(encoder, blocks.data(), static_cast<unsigned>(blocks.size())),
              "metadata");

    EncoderSink sink;
    // Without seek and tell the encoder cannot go back to complete STREAMINFO,
    // which then keeps a total of 0 and no frame sizes.
    FLAC__StreamEncoderSeekCallback seek = e.total_samples ? EncoderSink::Seek : nullptr;
    FLAC__StreamEncoderTellCallback tell = e.total_samples ? EncoderSink::Tell : nullptr;
    const FLAC__StreamEncoderInitStatus status =
        e.ogg ? FLAC__stream_encoder_init_ogg_stream(encoder, e.total_samples ? EncoderSink::Read : nullptr,
                                                     EncoderSink::Write, seek, tell, nullptr, &sink)
              : FLAC__stream_encoder_init_stream(encoder, EncoderSink::Write, seek, tell, nullptr, &sink);
    Check(status == FLAC__STREAM_ENCODER_INIT_STATUS_OK, FLAC__StreamEncoderInitStatusString[status]);
    if (frames)
        Check(FLAC__stream_encoder_process_interleaved(encoder, interleaved.data(), frames), "process");
    Check(FLAC__stream_encoder_finish(encoder), "finish");
    FLAC__stream_encoder_delete(encoder);
    for (FLAC__StreamMetadata *block : blocks)
        FLAC__metadata_object_delete(block);
    return sink.bytes;
}

std::vector<int32_t> Signal(unsigned frames, unsigned channels, unsigned bits, uint32_t seed)
{
    std::mt19937 random(seed);
    const double full = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const int64_t lowest = -static_cast<int64_t>(full);
    const int64_t highest = static_cast<int64_t>(full) - 1;
    std::uniform_int_distribution<int64_t> noise(lowest, highest);
    std::vector<int32_t> out(static_cast<size_t>(frames) * channels);
    for (unsigned i = 0; i < frames; i++) {
        for (unsigned c = 0; c < channels; c++) {
            const double t = i / 44100.0;
            const double tone = 0.6 * std::sin(2 * M_PI * (220.0 * (c + 1)) * t) +
                                0.3 * std::sin(2 * M_PI * (40.0 + 2000.0 * i / std::max(frames, 1u)) * t);
            int64_t v = static_cast<int64_t>(tone * full);
            // Now and then a burst of noise and the extremes of the range, so
            // that conversions meet every kind of value.
            if ((i / 997) % 5 == 3)
                v = noise(random);
            if (i % 4099 == 17)
                v = (c % 2) ? lowest : highest;
            v = std::min(std::max(v, lowest), highest);
            out[static_cast<size_t>(i) * channels + c] = static_cast<int32_t>(v);
        }
    }
    return out;
}

NativeLayout Split(const Bytes &native)
{
    if (native.size() < 4 || std::memcmp(native.data(), "fLaC", 4) != 0)
        throw std::runtime_error("not native FLAC");
    NativeLayout layout;
    size_t at = 4;
    for (;;) {
        if (at + 4 > native.size())
            throw std::runtime_error("truncated metadata");
        const bool last = native[at] & 0x80;
        const size_t length = (size_t{native[at + 1]} << 16) | (size_t{native[at + 2]} << 8) | native[at + 3];
        layout.blocks.emplace_back(native.begin() + static_cast<long>(at),
                                   native.begin() + static_cast<long>(at + 4 + length));
        at += 4 + length;
        if (last)
            break;
    }
    layout.frames.assign(native.begin() + static_cast<long>(at), native.end());
    return layout;
}

Bytes Join(const NativeLayout &layout)
{
    Bytes out = {'f', 'L', 'a', 'C'};
    for (size_t i = 0; i < layout.blocks.size(); i++) {
        Bytes block = layout.blocks[i];
        block[0] = static_cast<uint8_t>((block[0] & 0x7F) | (i + 1 == layout.blocks.size() ? 0x80 : 0));
        out.insert(out.end(), block.begin(), block.end());
    }
    out.insert(out.end(), layout.frames.begin(), layout.frames.end());
    return out;
}

std::vector<size_t> OggPageOffsets(const Bytes &ogg)
{
    std::vector<size_t> pages;
    size_t at = 0;
    while (at + 27 <= ogg.size() && std::memcmp(&ogg[at], "OggS", 4) == 0) {
        const unsigned segments = ogg[at + 26];
        if (at + 27 + segments > ogg.size())
            break;
        size_t body = 0;
        for (unsigned s = 0; s < segments; s++)
            body += ogg[at + 27 + s];
        if (at + 27 + segments + body > ogg.size())
            break;
        pages.push_back(at);
        at += 27 + segments + body;
    }
    return pages;
}

Bytes MetadataBlock(uint8_t type, const Bytes &payload)
{
    // Sized once and filled in place: appending the payload to a vector built
    // from the four header bytes made GCC 12 at -O3 see a copy past those four
    // (-Warray-bounds) on the reallocation path.
    Bytes out(4 + payload.size());
    out[0] = type;
    out[1] = static_cast<uint8_t>(payload.size() >> 16);
    out[2] = static_cast<uint8_t>(payload.size() >> 8);
    out[3] = static_cast<uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

Bytes VorbisCommentPayload(const std::string &vendor, const std::vector<std::string> &comments)
{
    Bytes out;
    auto put32 = [&out](size_t v) {
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put32(vendor.size());
    out.insert(out.end(), vendor.begin(), vendor.end());
    put32(comments.size());
    for (const std::string &c : comments) {
        put32(c.size());
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

std::string TempDir()
{
    static std::mutex lock;
    static std::vector<std::filesystem::path> made;
    std::lock_guard<std::mutex> guard(lock);
    std::string pattern = (std::filesystem::temp_directory_path() / "zevoflac-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    if (made.empty())
        std::atexit([] {
            for (const auto &dir : made) {
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        });
    made.emplace_back(pattern);
    return pattern;
}

void WriteFile(const std::string &path, const Bytes &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace fixtures
