#include "output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zevoflac {

namespace {

const std::string kStdoutName = "standard output";

[[noreturn]] void throw_errno(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_all(int fd, const unsigned char *data, size_t bytes, const std::string &name) {
    while (bytes > 0) {
        const ssize_t written = ::write(fd, data, bytes);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_errno("cannot write " + name);
        }
        data += written;
        bytes -= static_cast<size_t>(written);
    }
}

// A descriptor of our own, closed on destruction.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

class RawOutput final : public Output {
public:
    RawOutput(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    RawOutput(const RawOutput &) = delete;
    RawOutput &operator=(const RawOutput &) = delete;
    ~RawOutput() override {
        if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    }
    void write(const unsigned char *data, size_t bytes) override { write_all(fd_, data, bytes, name_); }
    std::string finish() override {
        // A late write error (a full disk over NFS, say) shows up only here.
        if (fd_ != STDOUT_FILENO && ::close(std::exchange(fd_, -1)) != 0) throw_errno("cannot complete " + name_);
        return "";
    }

private:
    int fd_;
    std::string name_;
};

class SndfileOutput final : public Output {
public:
    SndfileOutput(const std::string &path, const AudioFormat &format) : wav_(path, format) {}
    SndfileOutput(int fd, const std::string &name, const AudioFormat &format) : wav_(fd, name, format) {}
    void write(const unsigned char *data, size_t bytes) override { wav_.write(data, bytes); }
    std::string finish() override {
        wav_.close();
        return "";
    }

private:
    SndfileWav wav_;
};

// A WAV on a descriptor that cannot seek, for data of a length known in
// advance: our own header first, then the samples. The header is a promise,
// so the data is held to it: a surplus is cut off, a shortfall is made up with
// silence, and finish() says which.
class StreamedWavOutput final : public Output {
public:
    StreamedWavOutput(int fd, const AudioFormat &format, uint64_t data_bytes)
        : fd_(fd), format_(format), expected_bytes_(data_bytes) {
        const std::vector<unsigned char> header = wav_header(format, data_bytes);
        write_all(fd, header.data(), header.size(), kStdoutName);
    }

    void write(const unsigned char *data, size_t bytes) override {
        const uint64_t room = expected_bytes_ - written_bytes_;
        const size_t kept = static_cast<size_t>(std::min<uint64_t>(bytes, room));
        surplus_ = surplus_ || kept < bytes;
        const unsigned char *samples = little_endian_samples(data, kept, format_.format, scratch_);
        write_all(fd_, samples, kept, kStdoutName);
        written_bytes_ += kept;
    }

    std::string finish() override {
        const uint64_t delivered_bytes = written_bytes_;
        // Silence is the midpoint of unsigned 8-bit samples and zero otherwise.
        const unsigned char silence = format_.format == SampleFormat::Unsigned8 ? 0x80 : 0x00;
        const std::vector<unsigned char> fill(65536, silence);
        while (written_bytes_ < expected_bytes_) {
            const size_t bytes = static_cast<size_t>(std::min<uint64_t>(fill.size(), expected_bytes_ - written_bytes_));
            write_all(fd_, fill.data(), bytes, kStdoutName);
            written_bytes_ += bytes;
        }
        if (expected_bytes_ & 1) write_all(fd_, &silence, 1, kStdoutName); // RIFF pad byte

        const std::string frames = std::to_string(expected_bytes_ / format_.bytes_per_frame());
        if (surplus_) return "the WAV on " + kStdoutName + " ends at frame " + frames;
        if (delivered_bytes < expected_bytes_)
            return "the WAV on " + kStdoutName + " is filled up with silence to " + frames + " frames";
        return "";
    }

private:
    int fd_;
    AudioFormat format_;
    uint64_t expected_bytes_;
    uint64_t written_bytes_ = 0;
    bool surplus_ = false;
    std::vector<unsigned char> scratch_;
};

// A WAV of unknown length for a descriptor that cannot seek: libsndfile
// writes it into an anonymous temporary file, which is copied out at the end.
class SpooledWavOutput final : public Output {
public:
    SpooledWavOutput(int fd, const AudioFormat &format)
        : fd_(fd), spool_(make_spool()), wav_(spool_.get(), "a temporary file", format) {}

    void write(const unsigned char *data, size_t bytes) override { wav_.write(data, bytes); }

    std::string finish() override {
        wav_.close();
        if (::lseek(spool_.get(), 0, SEEK_SET) != 0) throw_errno("cannot read back the temporary file");
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(spool_.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw_errno("cannot read back the temporary file");
            if (got == 0) break;
            write_all(fd_, buffer.data(), static_cast<size_t>(got), kStdoutName);
        }
        return "";
    }

private:
    // Created and unlinked at once, so that nothing is left behind however
    // the tool ends.
    static int make_spool() {
        const char *tmpdir = std::getenv("TMPDIR");
        std::string pattern = (std::filesystem::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / "zevoflac-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw_errno("cannot create a temporary file in " + pattern);
        ::unlink(pattern.c_str());
        return fd;
    }

    int fd_;
    Descriptor spool_;
    SndfileWav wav_;
};

// True when `fd` is a regular file positioned at its start, where libsndfile
// can write and then go back to complete the header.
bool can_rewrite_from_start(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0;
}

}  // namespace

std::unique_ptr<Output> open_output(const std::string &path, bool raw, const AudioFormat &format,
                                    std::optional<uint64_t> expected_bytes) {
    if (path == "-") {
        if (raw) return std::make_unique<RawOutput>(STDOUT_FILENO, kStdoutName);
        if (can_rewrite_from_start(STDOUT_FILENO))
            return std::make_unique<SndfileOutput>(STDOUT_FILENO, kStdoutName, format);
        if (expected_bytes) return std::make_unique<StreamedWavOutput>(STDOUT_FILENO, format, *expected_bytes);
        return std::make_unique<SpooledWavOutput>(STDOUT_FILENO, format);
    }
    if (!raw) return std::make_unique<SndfileOutput>(path, format);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw_errno("cannot create " + path);
    return std::make_unique<RawOutput>(fd, path);
}

}  // namespace zevoflac
