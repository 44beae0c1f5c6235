#include "input/stdin_source.hpp"

#include "common/interrupt.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zevoflac {

struct StdinCallbacks {
    static StdinSource &self(void *user) { return *static_cast<StdinSource *>(user); }
    static void close(void *) {}
    static uint64_t length(void *) { return 0; }
    static uint32_t read(void *buffer, uint32_t length, void *user) {
        return self(user).read(static_cast<unsigned char *>(buffer), length);
    }
};

const ZevoFileProcs StdinSource::kProcs = {
    StdinCallbacks::close,
    StdinCallbacks::length,
    StdinCallbacks::read,
    nullptr, // seek: none, which makes the source a stream that cannot move
    nullptr, // current: the host's count of bytes read
    nullptr, // readable end: the host's answer (the read position)
    nullptr, // pending: never, reads wait for their data
    nullptr, // at end: the host's answer (the last read delivered nothing)
    nullptr, // flags: the host's answer for a source without seek, FILE_FLAG_STREAM
};

StdinSource::StdinSource(int fd, bool owned) : fd_(fd), owned_(owned) {}

StdinSource::~StdinSource() {
    if (owned_) ::close(fd_);
}

size_t StdinSource::read_fd(unsigned char *buffer, size_t length) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, length);
        if (got >= 0) return static_cast<size_t>(got);
        if (errno == EINTR && interrupt_signal() == 0) continue;
        if (errno != EINTR) read_error_ = errno;
        return 0;
    }
}

std::optional<StreamInfo> StdinSource::probe() {
    for (size_t reach = kStreamInfoReach; kept_.size() < reach;) {
        const size_t start = kept_.size();
        kept_.resize(reach);
        const size_t got = read_fd(kept_.data() + start, reach - start);
        kept_.resize(start + got);
        if (got == 0) break;
        reach = std::max(reach, streaminfo_reach(kept_.data(), kept_.size()));
    }
    const std::optional<StreamInfo> info = parse_streaminfo(kept_.data(), kept_.size());
    if (const size_t tag = id3v2_bytes(kept_.data(), kept_.size()); tag != 0) {
        if (tag <= kept_.size()) {
            served_ = tag;
        } else {
            skip_bytes_ = tag - kept_.size();
            kept_.clear();
        }
    }
    return info;
}

uint32_t StdinSource::read(unsigned char *buffer, uint32_t length) {
    if (served_ < kept_.size()) {
        const size_t from_kept = std::min<size_t>(length, kept_.size() - served_);
        std::memcpy(buffer, kept_.data() + served_, from_kept);
        served_ += from_kept;
        if (served_ == kept_.size()) {
            std::vector<unsigned char>().swap(kept_);
            served_ = 0;
        }
        return static_cast<uint32_t>(from_kept);
    }
    while (skip_bytes_ != 0) {
        const size_t got = read_fd(buffer, static_cast<size_t>(std::min<uint64_t>(length, skip_bytes_)));
        if (got == 0) return 0;
        skip_bytes_ -= got;
    }
    return static_cast<uint32_t>(read_fd(buffer, length));
}

}  // namespace zevoflac
