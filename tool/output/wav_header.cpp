/*
 * Builds the bytes that precede the samples in a WAV file and answers how long they are and how
 * much data they can describe. wav_header appends the chunks in file order, while wav_header_bytes
 * computes the same length without building anything; riff_data_limit and the sinks rely on that
 * figure. The two must therefore change together, along with fmt_bytes and fact_bytes, which hold
 * the chunk sizes they share. is_extensible decides the form of the format chunk for both.
 */
#include "output/wav_header.hpp"

#include "output/channel_mask.hpp"

#include <stdexcept>

namespace zevoflac {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatIeeeFloat = 3;
constexpr uint16_t kFormatExtensible = 0xFFFE;
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;
// ds64: RIFF size, data size, sample count (64 bits each) and an empty table.
constexpr uint32_t kDs64Bytes = 28;

// The sub-format GUID of WAVE_FORMAT_EXTENSIBLE is the plain format tag
// followed by these fixed bytes.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The array type admits only four-letter literals (plus the terminating zero), so a tag of another
// length does not compile.
void put_tag(std::vector<unsigned char> &out, const char (&tag)[5]) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<unsigned char>(tag[i]));
}

void put_u16(std::vector<unsigned char> &out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// Takes 64 bits but writes only the low 32, which is how put_u64 can split a value into its two
// halves, low half first.
void put_u32(std::vector<unsigned char> &out, uint64_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
}

void put_u64(std::vector<unsigned char> &out, uint64_t value) {
    put_u32(out, value & 0xFFFFFFFF);
    put_u32(out, value >> 32);
}

uint32_t mask_of(const WavSamples &samples) {
    return samples.channel_mask != 0 ? samples.channel_mask : flac_channel_mask(samples.channels);
}

// Mono and stereo 8 and 16 bits with the usual speakers take the plain
// format chunk that every reader knows, float the plain float one; anything
// else needs the valid bits or the mask that only the extensible one carries.
bool is_extensible(const WavSamples &samples) {
    // A mask of 0 stands for the default, so mask_of makes it compare equal and it does not force
    // the extensible form.
    if (samples.channels > 2 || mask_of(samples) != flac_channel_mask(samples.channels)) return true;
    if (samples.is_float) return false;
    // 12 valid bits in a 16-bit container need the extensible chunk, and so do full 24-bit
    // samples.
    return samples.valid_bits != samples.container_bits ||
           (samples.container_bits != 8 && samples.container_bits != 16);
}

// The basic fields take 16 bytes, float adds a 2-byte extension size, and the extensible form adds
// that and 22 bytes more.
uint32_t fmt_bytes(const WavSamples &samples) {
    if (is_extensible(samples)) return 40;
    return samples.is_float ? 18 : 16;
}

// Float samples are not PCM, and a non-PCM WAV states its frame count.
uint32_t fact_bytes(const WavSamples &samples) { return samples.is_float ? 12 : 0; }

}  // namespace

// Sums the 12-byte opening, the optional JUNK or ds64 chunk (36 bytes), the format chunk, fact for
// float, and the 8-byte data chunk header. Stereo 16-bit comes to 44 bytes as Riff and 80 in the
// other two layouts.
size_t wav_header_bytes(const WavSamples &samples, WavLayout layout) {
    const size_t room = layout == WavLayout::Riff ? 0 : 8 + kDs64Bytes;
    return 12 + room + 8 + fmt_bytes(samples) + fact_bytes(samples) + 8;
}

// With a 44-byte header, 36 bytes count toward the RIFF size besides the samples, which leaves
// 4294967258 for data.
uint64_t riff_data_limit(const WavSamples &samples, WavLayout layout) {
    const uint64_t after_riff_size = wav_header_bytes(samples, layout) - 8;
    // 0xFFFFFFFF itself means "unknown"; an odd count needs its pad byte.
    return (uint64_t{kUnknownSize - 1} - after_riff_size) & ~uint64_t{1};
}

std::vector<unsigned char> wav_header(const WavSamples &samples, WavLayout layout,
                                      std::optional<uint64_t> data_bytes) {
    // The channel count has a 16-bit field, and a zero channel count or sample size would make
    // block_align 0, the divisor for frames below.
    if (samples.channels == 0 || samples.channels > 0xFFFF || samples.bytes_per_sample() == 0)
        throw std::length_error("no WAV file holds " + std::to_string(samples.channels) + " channels of " +
                                std::to_string(samples.container_bits) + "-bit samples");
    if (!data_bytes && layout == WavLayout::Rf64) throw std::length_error("an RF64 header needs the data size");
    if (data_bytes && layout != WavLayout::Rf64 && *data_bytes > riff_data_limit(samples, layout))
        throw std::length_error("too long for a RIFF WAV file");

    const uint32_t block_align = samples.bytes_per_frame();
    const uint64_t header = wav_header_bytes(samples, layout);
    const uint64_t data = data_bytes.value_or(0);
    // For 5 bytes of 8-bit mono this is 44 - 8 + 5 + 1 = 42: the pad byte counts here, while data
    // stays 5.
    const uint64_t file_after_8 = header - 8 + data + (data & 1);
    const uint64_t frames = data / block_align;
    const bool known = data_bytes.has_value();

    std::vector<unsigned char> out;
    out.reserve(header);
    if (layout == WavLayout::Rf64) {
        put_tag(out, "RF64");
        // This value in the 32-bit field sends RF64 readers to the 64-bit size in ds64.
        put_u32(out, kUnknownSize);
        put_tag(out, "WAVE");
        put_tag(out, "ds64");
        put_u32(out, kDs64Bytes);
        put_u64(out, file_after_8);
        put_u64(out, data);
        put_u64(out, frames);
        put_u32(out, 0); // no table of other chunk sizes
    } else {
        put_tag(out, "RIFF");
        put_u32(out, known ? file_after_8 : kUnknownSize);
        put_tag(out, "WAVE");
        if (layout == WavLayout::RiffWithRoom) {
            put_tag(out, "JUNK");
            put_u32(out, kDs64Bytes);
            // Zeros of the same length as the ds64 content, so a later Rf64 header covers this
            // chunk exactly and the samples stay put.
            out.insert(out.end(), kDs64Bytes, 0);
        }
    }

    const bool extensible = is_extensible(samples);
    const uint16_t tag = samples.is_float ? kFormatIeeeFloat : kFormatPcm;
    put_tag(out, "fmt ");
    put_u32(out, fmt_bytes(samples));
    put_u16(out, extensible ? kFormatExtensible : tag);
    put_u16(out, samples.channels);
    put_u32(out, samples.rate);
    // At 44100 Hz, stereo 16-bit gives 44100 * 4 = 176400 bytes per second.
    put_u32(out, uint64_t{samples.rate} * block_align);
    put_u16(out, block_align);
    put_u16(out, samples.container_bits);
    if (extensible) {
        // The 22 bytes that follow: 2 for valid bits, 4 for the mask and 16 for the GUID.
        put_u16(out, 22);
        put_u16(out, samples.valid_bits);
        put_u32(out, mask_of(samples));
        // The main tag field only says "extensible", so the real format goes here, as the first
        // two bytes of the GUID.
        put_u16(out, tag);
        out.insert(out.end(), std::begin(kGuidTail), std::end(kGuidTail));
    } else if (samples.is_float) {
        put_u16(out, 0); // no extension
    }
    if (fact_bytes(samples) != 0) {
        put_tag(out, "fact");
        put_u32(out, 4);
        // A frame count too large for 32 bits is written as unknown; with RF64 the full count is
        // in ds64.
        put_u32(out, known && frames < kUnknownSize ? frames : kUnknownSize);
    }
    put_tag(out, "data");
    // A known RIFF size fits in 32 bits thanks to the limit check above. RF64 puts the marker here
    // and the real size in ds64.
    put_u32(out, known && layout != WavLayout::Rf64 ? data : kUnknownSize);
    return out;
}

}  // namespace zevoflac
