/*
 * Produces WAV output in two independent ways. wav_header builds the header bytes alone from a
 * data length known beforehand, leaving the samples to its caller. SndfileWav instead lets
 * libsndfile keep the header and passes it raw sample bytes: construct, write() as often as
 * needed, then close(). Both ways need little-endian samples, which write() gets from
 * little_endian_samples.
 */
#include "wav_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace zevoflac {

namespace {

constexpr bool kBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatIeeeFloat = 3;

// The array of 5 is four characters and the terminator, so a literal of another length, such as
// "fmt" without its space, does not compile.
void put_tag(std::vector<unsigned char> &out, const char (&tag)[5]) {
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<unsigned char>(tag[i]));
}

void put_u16(std::vector<unsigned char> &out, uint32_t value) {
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// Takes 64 bits but writes the low 32. wav_header checks the whole RIFF size first, so the smaller
// sizes inside it fit as well.
void put_u32(std::vector<unsigned char> &out, uint64_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
}

int sndfile_format(SampleFormat format) {
    switch (format) {
    case SampleFormat::Unsigned8: return SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    case SampleFormat::Float32: return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    case SampleFormat::Signed16: break;
    }
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

SF_INFO sndfile_info(const AudioFormat &format) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(format.rate);
    info.channels = static_cast<int>(format.channels);
    info.format = sndfile_format(format.format);
    return info;
}

}  // namespace

const unsigned char *little_endian_samples(const unsigned char *data, size_t bytes,
                                           SampleFormat format, std::vector<unsigned char> &scratch) {
    const size_t width = sample_bytes(format);
    // The result points either at `data` or into `scratch`, so it is good only until one of them
    // changes. On a big-endian machine the 16-bit bytes 12 34 become 34 12.
    if (!kBigEndian || width == 1) return data;
    scratch.assign(data, data + bytes);
    for (size_t at = 0; at + width <= bytes; at += width)
        std::reverse(scratch.begin() + static_cast<std::ptrdiff_t>(at),
                     scratch.begin() + static_cast<std::ptrdiff_t>(at + width));
    return scratch.data();
}

std::vector<unsigned char> wav_header(const AudioFormat &format, uint64_t data_bytes) {
    const bool is_float = format.format == SampleFormat::Float32;
    const uint32_t block_align = format.bytes_per_frame();
    const uint64_t fmt_bytes = is_float ? 18 : 16;
    const uint64_t fact_bytes = is_float ? 12 : 0;
    const uint64_t pad = data_bytes & 1;
    // Counts what follows the RIFF size field: "WAVE", the fmt chunk, the fact chunk if there is
    // one, the data chunk's header, the data and its pad. Three bytes of 8-bit mono give 4 + 24 +
    // 0 + 8 + 3 + 1 = 40. The pad byte counts here but not in the data size, and whoever writes
    // the samples must add it after an odd length.
    const uint64_t riff_bytes = 4 + (8 + fmt_bytes) + fact_bytes + 8 + data_bytes + pad;
    if (riff_bytes > UINT32_MAX || format.channels > UINT16_MAX)
        throw std::length_error("too long for a WAV file");

    std::vector<unsigned char> out;
    put_tag(out, "RIFF");
    put_u32(out, riff_bytes);
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put_u32(out, fmt_bytes);
    put_u16(out, is_float ? kWaveFormatIeeeFloat : kWaveFormatPcm);
    put_u16(out, format.channels);
    put_u32(out, format.rate);
    put_u32(out, static_cast<uint64_t>(format.rate) * block_align);
    put_u16(out, block_align);
    put_u16(out, sample_bytes(format.format) * 8);
    if (is_float) {
        put_u16(out, 0); // no extension bytes
        put_tag(out, "fact");
        put_u32(out, 4);
        // The fact chunk holds the number of frames: 80 bytes of stereo float, 8 to a frame, make
        // 10. The test avoids dividing by zero when there are no channels.
        put_u32(out, block_align == 0 ? 0 : data_bytes / block_align);
    }
    put_tag(out, "data");
    put_u32(out, data_bytes);
    return out;
}

SndfileWav::SndfileWav(const std::string &path, const AudioFormat &format)
    : name_(path), format_(format) {
    SF_INFO info = sndfile_info(format);
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    check_open("cannot create");
}

SndfileWav::SndfileWav(int fd, const std::string &name, const AudioFormat &format)
    : name_(name), format_(format) {
    SF_INFO info = sndfile_info(format);
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    check_open("cannot write a WAV file to");
}

SndfileWav::~SndfileWav() {
    if (file_ != nullptr) sf_close(file_);
}

void SndfileWav::check_open(const std::string &what) {
    // Throwing from a constructor skips the destructor, which is harmless here because there is no
    // open handle to release.
    if (file_ == nullptr) throw std::runtime_error(what + " " + name_ + ": " + sf_strerror(nullptr));
}

void SndfileWav::write(const unsigned char *data, size_t bytes) {
    const unsigned char *samples = little_endian_samples(data, bytes, format_.format, scratch_);
    const auto wanted = static_cast<sf_count_t>(bytes);
    // sf_write_raw counts bytes, not frames, so anything short of `bytes` is a failure. This must
    // come before close(), which gives up the handle.
    if (sf_write_raw(file_, samples, wanted) != wanted)
        throw std::runtime_error("cannot write " + name_ + ": " + sf_strerror(file_));
}

void SndfileWav::close() {
    // Clearing file_ first means that neither the destructor nor a second close() closes the
    // handle again, even when this throws. The destructor ignores the status of sf_close, so only
    // an explicit close() reports a file that could not be completed.
    SNDFILE *file = std::exchange(file_, nullptr);
    if (file == nullptr) return;
    const int status = sf_close(file);
    // The handle is gone by now, so the message comes from the status code and not from
    // sf_strerror on the file.
    if (status != 0) throw std::runtime_error("cannot complete " + name_ + ": " + sf_error_number(status));
}

}  // namespace zevoflac
