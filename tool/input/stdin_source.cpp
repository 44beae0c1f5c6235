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
    std::vector<unsigned char> head;
    for (size_t reach = kStreamInfoReach; head.size() < reach;) {
        const size_t start = head.size();
        head.resize(reach);
        const size_t got = read_fd(head.data() + start, reach - start);
        head.resize(start + got);
        if (got == 0) break;
        reach = std::max(reach, streaminfo_reach(head.data(), head.size()));
    }
    const std::optional<StreamInfo> info = parse_streaminfo(head.data(), head.size());
    size_t tag = id3v2_bytes(head.data(), head.size());
    if (tag > head.size()) {
        skip_bytes_ = tag - head.size();
        tag = head.size();
    }
    kept_.assign(head.begin() + static_cast<long>(tag), head.end());
    return info;
}

uint32_t StdinSource::read(unsigned char *buffer, uint32_t length) {
    if (position_ < read_end()) {
        const size_t from_kept = static_cast<size_t>(std::min<uint64_t>(length, read_end() - position_));
        std::memcpy(buffer, kept_.data() + (position_ - kept_from_), from_kept);
        position_ += from_kept;
        return static_cast<uint32_t>(from_kept);
    }
    while (skip_bytes_ != 0) {
        const size_t got = read_fd(buffer, static_cast<size_t>(std::min<uint64_t>(length, skip_bytes_)));
        if (got == 0) return 0;
        skip_bytes_ -= got;
    }
    const size_t got = read_fd(buffer, length);
    // Past twice the history, the oldest half goes: a move of the kept bytes
    // for every kHistoryBytes read.
    if (kept_.size() + got > 2 * kHistoryBytes) {
        const size_t drop = std::min(kept_.size(), kept_.size() + got - kHistoryBytes);
        kept_.erase(kept_.begin(), kept_.begin() + static_cast<long>(drop));
        kept_from_ += drop;
    }
    kept_.insert(kept_.end(), buffer, buffer + got);
    position_ += got;
    return static_cast<uint32_t>(got);
}

bool StdinSource::rewind_to(uint64_t offset) {
    if (offset < kept_from_ || offset > read_end()) return false;
    position_ = offset;
    return true;
}

std::optional<StreamInfo> StdinSource::streaminfo_at(uint64_t offset) const {
    if (offset < kept_from_ || offset >= read_end()) return std::nullopt;
    const size_t at = static_cast<size_t>(offset - kept_from_);
    return parse_streaminfo(kept_.data() + at, kept_.size() - at);
}

}  // namespace zevoflac
