// WAV files: through libsndfile where the output can seek, and a header of
// our own for a stream whose length is known before its data is written.
#pragma once

#include "stream.hpp"

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zevoflac {

struct AudioFormat {
    SampleFormat format;
    uint32_t channels;
    uint32_t rate;

    uint32_t bytes_per_frame() const { return channels * sample_bytes(format); }
};

// The samples in WAV byte order (little-endian). On a little-endian machine
// that is the stream's own order and `data` comes back untouched; otherwise
// the swapped copy is made in `scratch`.
const unsigned char *little_endian_samples(const unsigned char *data, size_t bytes,
                                           SampleFormat format, std::vector<unsigned char> &scratch);

// A canonical RIFF/WAVE header for `data_bytes` bytes of samples: a PCM
// format chunk for 8 and 16 bits, an IEEE float one plus a fact chunk for
// float. Throws std::length_error when the data does not fit in a RIFF file.
std::vector<unsigned char> wav_header(const AudioFormat &format, uint64_t data_bytes);

// A WAV file written by libsndfile onto a path or onto a seekable descriptor
// (which it leaves open). Samples go through sf_write_raw, so every byte is
// the stream's own: U8 bytes as they are, 16-bit and float samples only put
// in little-endian order. Errors throw std::runtime_error naming `name`.
class SndfileWav {
public:
    SndfileWav(const std::string &path, const AudioFormat &format);
    SndfileWav(int fd, const std::string &name, const AudioFormat &format);
    SndfileWav(const SndfileWav &) = delete;
    SndfileWav &operator=(const SndfileWav &) = delete;
    ~SndfileWav();

    // Whole sample frames in the stream's byte order.
    void write(const unsigned char *data, size_t bytes);
    // Completes the header and closes the file.
    void close();

private:
    void check_open(const std::string &what);

    std::string name_;
    AudioFormat format_;
    SNDFILE *file_ = nullptr;
    std::vector<unsigned char> scratch_;
};

}  // namespace zevoflac
