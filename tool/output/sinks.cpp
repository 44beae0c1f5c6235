/*
 * Writes converted samples to a descriptor, bare or wrapped as WAV. A caller makes a sink through
 * one of the three factories, calls write for each block and then finish once. The WAV sinks send
 * a header from their constructor: the file sink starts with a data size of 0 and goes back to
 * correct it, while the stream sink cannot go back and instead trims or pads the samples to the
 * length it announced. Forward writing goes through write_all, which can be interrupted;
 * corrections in place use pwrite_all and pread_all, which keep going. No sink closes its
 * descriptor.
 */
#include "output/sinks.hpp"

#include "common/interrupt.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zevoflac {

namespace {

// errno must still hold the failed call's reason on entry.
[[noreturn]] void throw_errno(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Repeats until every byte is written, since pwrite may accept fewer than asked. It leaves the
// descriptor's own position alone and, unlike write_all, retries after a signal without asking
// whether to stop.
void pwrite_all(int fd, const unsigned char *data, size_t bytes, uint64_t offset, const std::string &name) {
    while (bytes > 0) {
        const ssize_t written = ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot write " + name);
        }
        data += written;
        offset += static_cast<uint64_t>(written);
        bytes -= static_cast<size_t>(written);
    }
}

void pread_all(int fd, unsigned char *data, size_t bytes, uint64_t offset, const std::string &name) {
    while (bytes > 0) {
        const ssize_t got = ::pread(fd, data, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw_errno("cannot read back " + name);
        // A read of 0 bytes means end of file; without this throw the loop would never end, as
        // bytes would stop shrinking.
        if (got == 0) throw std::runtime_error("cannot read back " + name + ": it is shorter than what was written");
        data += got;
        offset += static_cast<uint64_t>(got);
        bytes -= static_cast<size_t>(got);
    }
}

class RawSink final : public Sink {
public:
    RawSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void write(const unsigned char *data, size_t bytes) override { write_all(fd_, data, bytes, name_); }
    std::string finish() override { return ""; }

private:
    int fd_;
    std::string name_;
};

// Invariant up to finish: the samples start right after a header of layout_'s size, and
// data_bytes_ counts the ones written. The descriptor must be readable as well as writable,
// because finish may have to read samples back to move them.
class WavFileSink final : public Sink {
public:
    WavFileSink(int fd, std::string name, const WavSamples &samples, std::optional<uint64_t> expected_bytes)
        : fd_(fd), name_(std::move(name)), samples_(samples) {
        // A length known to fit takes the plain layout that flac writes too;
        // any other gets room for ds64, so that it can become RF64 in place.
        if (!expected_bytes)
            layout_ = WavLayout::RiffWithRoom;
        else if (*expected_bytes > rf64_threshold(samples, WavLayout::Riff))
            layout_ = WavLayout::Rf64;
        else
            layout_ = WavLayout::Riff;
        // The size of 0 is a placeholder that every layout accepts. What counts here is the
        // header's length, which fixes where the samples begin.
        const std::vector<unsigned char> header = wav_header(samples_, layout_, 0);
        write_all(fd_, header.data(), header.size(), name_);
    }

    void write(const unsigned char *data, size_t bytes) override {
        write_all(fd_, data, bytes, name_);
        data_bytes_ += bytes;
    }

    // To be called once, after the last write. layout_ keeps its first value, so a second call on
    // a file that was moved would move its samples again.
    std::string finish() override {
        WavLayout layout = layout_;
        if (layout == WavLayout::Riff && data_bytes_ > rf64_threshold(samples_, WavLayout::Riff)) {
            // Announced as small and grown past what RIFF can count: the
            // samples move up to make room for ds64. Rare (a stream longer
            // than its STREAMINFO says), so the copy is acceptable.
            move_data_up(wav_header_bytes(samples_, WavLayout::Rf64) - wav_header_bytes(samples_, layout));
            // Only the local layout changes, and only after the move, which finds the old start of
            // the samples through layout_.
            layout = WavLayout::Rf64;
        } else if (layout != WavLayout::Riff) {
            // Both layouts have headers of the same size, so the real length decides between them
            // without moving data. A file announced as large that ended short thus becomes plain
            // RIFF.
            layout = data_bytes_ > rf64_threshold(samples_, WavLayout::RiffWithRoom) ? WavLayout::Rf64
                                                                                     : WavLayout::RiffWithRoom;
        }
        const uint64_t header_bytes = wav_header_bytes(samples_, layout);
        if (data_bytes_ & 1) {
            const unsigned char pad = 0;
            // The pad byte follows the samples at their final place: with a 44-byte header and 5
            // data bytes it goes to offset 49. It is not counted in the data size.
            pwrite_all(fd_, &pad, 1, header_bytes + data_bytes_, name_);
        }
        const std::vector<unsigned char> header = wav_header(samples_, layout, data_bytes_);
        // Comes last, after any move, since a longer header covers the place where the first
        // samples used to be. Until this write the header on disk still says 0 data bytes.
        pwrite_all(fd_, header.data(), header.size(), 0, name_);
        return "";
    }

private:
    // Copies from the end toward the start, because the new place overlaps the old one and going
    // forward would overwrite samples not yet read. With 2500000 bytes and the 1048576-byte
    // buffer, the blocks start at 1451424, 402848 and 0.
    void move_data_up(uint64_t by) {
        const uint64_t start = wav_header_bytes(samples_, layout_);
        std::vector<unsigned char> buffer(1 << 20);
        uint64_t end = data_bytes_;
        while (end > 0) {
            const size_t bytes = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end));
            end -= bytes;
            pread_all(fd_, buffer.data(), bytes, start + end, name_);
            pwrite_all(fd_, buffer.data(), bytes, start + end + by, name_);
        }
    }

    int fd_;
    std::string name_;
    WavSamples samples_;
    WavLayout layout_;
    uint64_t data_bytes_ = 0;
};

class WavStreamSink final : public Sink {
public:
    WavStreamSink(int fd, std::string name, const WavSamples &samples, std::optional<uint64_t> expected_bytes)
        : fd_(fd), name_(std::move(name)), samples_(samples), expected_bytes_(expected_bytes) {
        // rf64_threshold never exceeds what RIFF can count, so a known length that gets the Riff
        // layout also passes the length check in wav_header.
        const WavLayout layout = expected_bytes && *expected_bytes > rf64_threshold(samples, WavLayout::Riff)
                                     ? WavLayout::Rf64
                                     : WavLayout::Riff;
        const std::vector<unsigned char> header = wav_header(samples, layout, expected_bytes);
        write_all(fd, header.data(), header.size(), name_);
    }

    void write(const unsigned char *data, size_t bytes) override {
        size_t kept = bytes;
        // written_bytes_ never passes the expected length, so the subtraction cannot wrap. With
        // 1000 expected and 900 written, a block of 300 keeps 100; later blocks keep 0 and are
        // dropped without an error.
        if (expected_bytes_) kept = static_cast<size_t>(std::min<uint64_t>(bytes, *expected_bytes_ - written_bytes_));
        surplus_ = surplus_ || kept < bytes;
        write_all(fd_, data, kept, name_);
        written_bytes_ += kept;
    }

    std::string finish() override {
        if (!expected_bytes_) return "";
        // Saved before the loop below raises written_bytes_ to the expected length, or the
        // shortfall could no longer be told at the end.
        const uint64_t delivered_bytes = written_bytes_;
        // Silence is the midpoint of unsigned 8-bit samples and zero otherwise.
        const unsigned char silence = samples_.container_bits == 8 && !samples_.is_float ? 0x80 : 0x00;
        // One repeated byte serves every sample width: wider samples are silent when all their
        // bytes are zero, and an 8-bit sample is a single byte.
        const std::vector<unsigned char> fill(65536, silence);
        while (written_bytes_ < *expected_bytes_) {
            const size_t bytes = static_cast<size_t>(std::min<uint64_t>(fill.size(), *expected_bytes_ - written_bytes_));
            write_all(fd_, fill.data(), bytes, name_);
            written_bytes_ += bytes;
        }
        // wav_header has already counted this byte in the RIFF size, though not in the data size.
        if (*expected_bytes_ & 1) write_all(fd_, &silence, 1, name_); // RIFF pad byte

        // The divisor is not 0, because wav_header in the constructor throws for zero channels or
        // zero bytes per sample.
        const std::string frames = std::to_string(*expected_bytes_ / samples_.bytes_per_frame());
        if (surplus_)
            return "the WAV on " + name_ + " ends at frame " + frames +
                   ", the length its header gave; decode to a file to keep the rest";
        if (delivered_bytes < *expected_bytes_)
            return "the WAV on " + name_ + " is filled up with silence to " + frames + " frames";
        return "";
    }

private:
    int fd_;
    std::string name_;
    WavSamples samples_;
    std::optional<uint64_t> expected_bytes_;
    uint64_t written_bytes_ = 0;
    bool surplus_ = false;
};

}  // namespace

// Loops because write may take only part of the data, as pipes often do. The stop request is
// looked at only when a signal cuts a write short with EINTR; bytes already sent stay sent.
void write_all(int fd, const unsigned char *data, size_t bytes, const std::string &name) {
    while (bytes > 0) {
        const ssize_t written = ::write(fd, data, bytes);
        if (written < 0) {
            // A write blocked on a pipe nobody reads ends with an interrupt,
            // or when the thread it runs on is told to stop.
            if (errno == EINTR && should_stop()) throw Interrupted();
            if (errno == EINTR) continue;
            throw_errno("cannot write " + name);
        }
        data += written;
        bytes -= static_cast<size_t>(written);
    }
}

uint64_t rf64_threshold(const WavSamples &samples, WavLayout layout) {
    const uint64_t limit = riff_data_limit(samples, layout);
    const char *lowered = std::getenv(kRf64ThresholdEnvironment);
    if (lowered == nullptr || *lowered == '\0') return limit;
    char *end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would
    // otherwise look like a bad number.
    errno = 0;
    const unsigned long long value = std::strtoull(lowered, &end, 10);
    // Text after the digits voids the whole setting: "4096" counts, "100k" leaves the limit as it
    // is.
    if (errno != 0 || *end != '\0') return limit;
    // The variable can only lower the limit; a larger value would let a RIFF header be asked for
    // sizes it cannot count.
    return std::min<uint64_t>(limit, value);
}

std::unique_ptr<Sink> raw_sink(int fd, std::string name) { return std::make_unique<RawSink>(fd, std::move(name)); }

std::unique_ptr<Sink> wav_file_sink(int fd, std::string name, const WavSamples &samples,
                                    std::optional<uint64_t> expected_bytes) {
    return std::make_unique<WavFileSink>(fd, std::move(name), samples, expected_bytes);
}

std::unique_ptr<Sink> wav_stream_sink(int fd, std::string name, const WavSamples &samples,
                                      std::optional<uint64_t> expected_bytes) {
    return std::make_unique<WavStreamSink>(fd, std::move(name), samples, expected_bytes);
}

}  // namespace zevoflac
