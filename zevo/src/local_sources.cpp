// Local sources: a span of a regular file (opened by path or by a "file://"
// URL) and a block of the application's memory.
#include "host_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

static_assert(sizeof(off_t) == 8, "sources need 64-bit file offsets");

namespace zevo {
namespace {

// Reads from a local file at an absolute file offset, retrying interrupted
// and partial reads; returns what was read before the end or an error.
uint32_t read_local(int fd, unsigned char *buffer, uint32_t length, uint64_t at) noexcept {
    uint32_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, buffer + done, length - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

// What file and memory sources share: a span of known size and a read
// position within it.
class SpanSource : public Source {
public:
    SpanSource(uint64_t size, uint32_t flag_word) : size_(size), flag_word_(flag_word) {}

    uint32_t flags() override { return flag_word_; }

    uint32_t read(unsigned char *buffer, uint32_t length) override {
        const uint64_t left = size_ - position_;
        const uint32_t want = left < length ? static_cast<uint32_t>(left) : length;
        const uint32_t got = want == 0 ? 0 : copy(buffer, want, position_);
        position_ += got;
        return got;
    }

    bool seek(uint64_t offset) override {
        if (offset > size_)
            return false;
        position_ = offset;
        return true;
    }

    bool position(uint32_t mode, uint64_t &value) override {
        switch (mode) {
        case FILEPOS_CURRENT: value = position_; return true;
        case FILEPOS_READABLE_END:
        case FILEPOS_SIZE: value = size_; return true;
        case FILEPOS_PENDING: value = 0; return true;
        default: return false;
        }
    }

    bool at_end() override { return position_ >= size_; }

protected:
    // Copies `length` bytes of the span from `at` on; fewer when the file
    // gives fewer.
    virtual uint32_t copy(unsigned char *buffer, uint32_t length, uint64_t at) = 0;

private:
    const uint64_t size_;
    const uint32_t flag_word_;
    uint64_t position_ = 0;
};

class FileSource final : public SpanSource {
public:
    FileSource(int fd, uint64_t start, uint64_t size, uint32_t flag_word)
        : SpanSource(size, flag_word), fd_(fd), start_(start) {}
    ~FileSource() override { ::close(fd_); }

private:
    uint32_t copy(unsigned char *buffer, uint32_t length, uint64_t at) override {
        return read_local(fd_, buffer, length, start_ + at);
    }

    const int fd_;
    const uint64_t start_;
};

class MemorySource final : public SpanSource {
public:
    MemorySource(const unsigned char *block, uint64_t size) : SpanSource(size, 0), block_(block) {}

private:
    uint32_t copy(unsigned char *buffer, uint32_t length, uint64_t at) override {
        std::memcpy(buffer, block_ + at, length);
        return length;
    }

    const unsigned char *const block_;
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The local path of a "file://" URL ("file:///p" or "file://localhost/p"),
// percent-decoded; false when the URL names no local absolute path.
bool file_url_path(const char *url, std::string &path) {
    const char *rest = url + 7;
    if (starts_with_nocase(rest, "localhost/"))
        rest += 9;
    if (*rest != '/')
        return false;
    path.clear();
    for (const char *p = rest; *p != '\0'; ++p) {
        if (*p != '%') {
            path.push_back(*p);
            continue;
        }
        const int hi = hex_value(p[1]);
        const int lo = hi < 0 ? -1 : hex_value(p[2]);
        if (lo < 0 || (hi == 0 && lo == 0))
            return false;
        path.push_back(static_cast<char>(hi * 16 + lo));
        p += 2;
    }
    return true;
}

} // namespace

// A regular local file as the span [offset, offset + length) of it, or up to
// its end when length is 0 or reaches past it.
std::unique_ptr<Source> open_local_file(const char *path, uint64_t offset, uint64_t length,
                                        uint32_t flag_word) {
    Fd fd;
    do {
        fd.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd.fd < 0 && errno == EINTR);
    if (fd.fd < 0)
        return refuse_open(ERR_FILE_OPEN, std::string(path) + ": " + std::strerror(errno));
    struct stat st;
    const bool stated = ::fstat(fd.fd, &st) == 0;
    // A directory opens for reading; the system's word for what is wrong
    // with it is the one a read would give.
    if (stated && S_ISDIR(st.st_mode))
        return refuse_open(ERR_FILE_OPEN, std::string(path) + ": " + std::strerror(EISDIR));
    if (!stated || !S_ISREG(st.st_mode) || st.st_size < 0)
        return refuse_open(ERR_FILE_OPEN, std::string(path) + ": not a regular file");
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    if (offset > file_size)
        return refuse_open(ERR_FILE_OPEN,
                           std::string(path) + ": the offset lies past the end of the file");
    const uint64_t available = file_size - offset;
    const uint64_t size = (length == 0 || length > available) ? available : length;
    auto source = std::make_unique<FileSource>(fd.fd, offset, size, flag_word);
    fd.release();
    return source;
}

std::unique_ptr<Source> open_memory(const unsigned char *block, uint64_t length) {
    return std::make_unique<MemorySource>(block, length);
}

bool is_file_url(const char *url) noexcept { return starts_with_nocase(url, "file://"); }

// A file URL asks for its byte rate, as every URL source does.
std::unique_ptr<Source> open_file_url(const char *url, uint64_t offset) {
    std::string path;
    if (!file_url_path(url, path))
        return refuse_open(ERR_FILE_OPEN, "a file URL must name an absolute local path");
    return open_local_file(path.c_str(), offset, 0, FILE_FLAG_RATE);
}

} // namespace zevo
