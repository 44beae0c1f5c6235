/*
 * Reads a WAV or RF64 image held in a string in two passes. read_wav first walks the chunks
 * itself, filling a WavFile and stopping at the first inconsistency, and only then hands the same
 * bytes to libsndfile for its view of them. libsndfile reaches the string through callbacks on a
 * Memory, and Opened ties the resulting handle to a scope. sndfile_ints uses that same route
 * alone, while le_samples decodes bare sample bytes without libsndfile.
 */
#include "wav_readback.hpp"

#include <cstring>

namespace zevoflac::test {

namespace {

// Sums the bytes from the lowest up, so 44 AC 00 00 gives 0xAC44, 44100. The cast to unsigned char
// keeps a byte of 0x80 or more from being sign-extended over the higher ones. The caller makes
// sure that `at + width` lies within the string, and `width` is at most 8.
uint64_t le(const std::string &bytes, size_t at, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) value |= uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

// libsndfile's virtual I/O over a string.
struct Memory {
    const std::string *bytes;
    sf_count_t position = 0;
};
sf_count_t memory_length(void *user) { return static_cast<sf_count_t>(static_cast<Memory *>(user)->bytes->size()); }
sf_count_t memory_seek(sf_count_t offset, int whence, void *user) {
    auto *m = static_cast<Memory *>(user);
    // Whatever is neither SEEK_SET nor SEEK_CUR counts from the end. The clamp keeps the position
    // between 0 and the length, so in 100 bytes an offset of -4 from the end gives 96 and one of
    // +4 gives 100; memory_read relies on this for a remainder that is not negative.
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->position : memory_length(user);
    m->position = std::max<sf_count_t>(0, std::min(base + offset, memory_length(user)));
    return m->position;
}
sf_count_t memory_read(void *out, sf_count_t count, void *user) {
    auto *m = static_cast<Memory *>(user);
    const sf_count_t n = std::min(count, memory_length(user) - m->position);
    std::memcpy(out, m->bytes->data() + m->position, static_cast<size_t>(n));
    m->position += n;
    return n;
}
sf_count_t memory_write(const void *, sf_count_t, void *) { return 0; }
sf_count_t memory_tell(void *user) { return static_cast<Memory *>(user)->position; }
SF_VIRTUAL_IO kMemoryIo = {memory_length, memory_seek, memory_read, memory_write, memory_tell};

// libsndfile holds the address of memory_ for as long as the file is open, so the object must stay
// where it was built and the string must outlive it. A failed open leaves file() null, which
// callers check first.
class Opened {
public:
    explicit Opened(const std::string &bytes) : memory_{&bytes} {
        file_ = sf_open_virtual(&kMemoryIo, SFM_READ, &info_, &memory_);
    }
    ~Opened() {
        if (file_ != nullptr) sf_close(file_);
    }
    SNDFILE *file() const { return file_; }
    const SF_INFO &info() const { return info_; }

private:
    Memory memory_;
    SF_INFO info_{};
    SNDFILE *file_ = nullptr;
};

}  // namespace

::testing::AssertionResult read_wav(const std::string &bytes, WavFile &wav, bool allow_unknown_sizes) {
    if (bytes.size() < 12 || bytes.compare(8, 4, "WAVE") != 0) return ::testing::AssertionFailure() << "no WAVE header";
    wav.rf64 = bytes.compare(0, 4, "RF64") == 0;
    if (!wav.rf64 && bytes.compare(0, 4, "RIFF") != 0) return ::testing::AssertionFailure() << "neither RIFF nor RF64";
    uint64_t riff_size = le(bytes, 4, 4);
    wav.unknown_sizes = !wav.rf64 && riff_size == 0xFFFFFFFF;
    // Fails before any chunk is read, so a caller must ask for the streaming form explicitly.
    if (wav.unknown_sizes && !allow_unknown_sizes)
        return ::testing::AssertionFailure() << "RIFF size 0xFFFFFFFF";
    uint64_t ds64_data = 0, ds64_frames = 0;
    size_t at = 12;
    bool have_fmt = false, have_data = false;
    // A remainder of fewer than 8 bytes cannot hold a chunk header and ends the loop; the
    // comparison of `at` with the file size then rejects it.
    while (at + 8 <= bytes.size()) {
        const std::string tag = bytes.substr(at, 4);
        uint64_t size = le(bytes, at + 4, 4);
        if (tag == "ds64") {
            // Being the first chunk, at offset 12, ds64 is read before the fact and data chunks
            // that take their 64-bit values from it.
            if (!wav.rf64 || at != 12) return ::testing::AssertionFailure() << "ds64 out of place";
            riff_size = le(bytes, at + 8, 8);
            ds64_data = le(bytes, at + 16, 8);
            ds64_frames = le(bytes, at + 24, 8);
        } else if (tag == "fmt ") {
            have_fmt = true;
            wav.format_tag = static_cast<uint16_t>(le(bytes, at + 8, 2));
            wav.channels = static_cast<uint16_t>(le(bytes, at + 10, 2));
            wav.rate = static_cast<uint32_t>(le(bytes, at + 12, 4));
            wav.container_bits = static_cast<uint16_t>(le(bytes, at + 22, 2));
            wav.valid_bits = wav.container_bits;
            if (wav.format_tag == 0xFFFE) {
                if (size != 40) return ::testing::AssertionFailure() << "extensible fmt of " << size << " bytes";
                wav.valid_bits = static_cast<uint16_t>(le(bytes, at + 26, 2));
                wav.channel_mask = static_cast<uint32_t>(le(bytes, at + 28, 4));
                wav.sub_format = static_cast<uint16_t>(le(bytes, at + 32, 2));
            } else if (wav.format_tag == 3 && size != 18) {
                return ::testing::AssertionFailure() << "float fmt of " << size << " bytes, without cbSize";
            }
        } else if (tag == "fact") {
            wav.has_fact = true;
            wav.fact_frames = le(bytes, at + 8, 4);
            if (wav.rf64 && wav.fact_frames == 0xFFFFFFFF) wav.fact_frames = ds64_frames;
        } else if (tag == "data") {
            have_data = true;
            if (wav.rf64 && size == 0xFFFFFFFF) size = ds64_data;
            // With no size to go by, data takes everything up to the end of the file, so no chunk
            // can follow it.
            if (wav.unknown_sizes) {
                if (size != 0xFFFFFFFF) return ::testing::AssertionFailure() << "unknown RIFF size, known data size";
                size = bytes.size() - at - 8;
            }
            if (at + 8 + size > bytes.size())
                return ::testing::AssertionFailure() << "data of " << size << " bytes past the file's end";
            wav.data = bytes.substr(at + 8, size);
        }
        // The pad byte is not part of the chunk's size: a 3-byte chunk at 36 puts the next one at
        // 36 + 8 + 3 + 1 = 48.
        at += 8 + size + (size & 1);
    }
    if (at != bytes.size())
        return ::testing::AssertionFailure() << "the chunks end at " << at << " in a file of " << bytes.size();
    // The RIFF size leaves out its own tag and size field, 8 bytes: a file of 48 bytes must say
    // 40.
    if (!wav.unknown_sizes && riff_size != bytes.size() - 8)
        return ::testing::AssertionFailure() << "RIFF size " << riff_size << " in a file of " << bytes.size();
    if (!have_fmt || !have_data) return ::testing::AssertionFailure() << "no fmt or no data chunk";
    if (wav.rf64 && ds64_frames * wav.channels * (wav.container_bits / 8) != wav.data.size())
        return ::testing::AssertionFailure() << "ds64 counts " << ds64_frames << " frames";

    Opened opened(bytes);
    // Without a handle to ask, sf_strerror(nullptr) gives the reason for the failed open.
    if (opened.file() == nullptr) return ::testing::AssertionFailure() << "libsndfile: " << sf_strerror(nullptr);
    wav.sndfile = opened.info();
    std::vector<int> map(static_cast<size_t>(wav.sndfile.channels));
    // The command wants a buffer of exactly one int per channel, and returns false when the file
    // has no map, which leaves sndfile_map as it was.
    if (sf_command(opened.file(), SFC_GET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int))))
        wav.sndfile_map = map;
    return ::testing::AssertionSuccess();
}

std::vector<int32_t> sndfile_ints(const std::string &bytes) {
    Opened opened(bytes);
    if (opened.file() == nullptr) return {};
    std::vector<int32_t> samples(static_cast<size_t>(opened.info().frames * opened.info().channels));
    // Cuts the vector to the number of items really read, so a short read leaves no zeros at the
    // end that look like samples.
    samples.resize(static_cast<size_t>(sf_read_int(opened.file(), samples.data(), static_cast<sf_count_t>(samples.size()))));
    return samples;
}

std::vector<int32_t> le_samples(const std::string &bytes, unsigned width) {
    std::vector<int32_t> samples;
    for (size_t at = 0; at + width <= bytes.size(); at += width) {
        const uint64_t value = le(bytes, at, width);
        if (width == 1) {
            samples.push_back(static_cast<int32_t>(value) - 128);
        } else {
            // Moves the sample's sign bit up to bit 31, then shifts back arithmetically to spread
            // it. For width 3 the shift is 8: 0x800000 becomes 0x80000000 and comes back as
            // -8388608. Widths from 1 to 4 fit; an incomplete sample at the end is dropped.
            const unsigned shift = 32 - 8 * width;
            samples.push_back(static_cast<int32_t>(static_cast<uint32_t>(value) << shift) >> shift);
        }
    }
    return samples;
}

}  // namespace zevoflac::test
