/*
 * Serves a forward-only descriptor through a callback table, with a replayable start. Both probe()
 * and read() take bytes from the descriptor and store them in kept_, but only read() and seek()
 * move position_. While keeping_ holds, kept_ starts at offset 0 and position_ never passes its
 * end.
 */
#include "stdin_source.hpp"

#include "interrupt.hpp"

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
    static int seek(uint64_t offset, void *user) { return self(user).seek(offset) ? 1 : 0; }
    static uint64_t current(void *user) { return self(user).position_; }
    static uint32_t flags(void *) { return FILE_FLAG_STREAM; }
};

const ZevoFileProcs StdinSource::kProcs = {
    StdinCallbacks::close,
    StdinCallbacks::length,
    StdinCallbacks::read,
    StdinCallbacks::seek,
    StdinCallbacks::current,
    nullptr, // readable end: the host's answer (the read position)
    nullptr, // pending: never, reads wait for their data
    nullptr, // at end: the host's answer (the last read delivered nothing)
    StdinCallbacks::flags,
};

StdinSource::StdinSource(int fd) : fd_(fd) {}

size_t StdinSource::read_fd(unsigned char *buffer, size_t length) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, length);
        if (got >= 0) return static_cast<size_t>(got);
        // A signal other than a recorded interrupt just restarts the read. A recorded one ends it
        // with 0 and leaves read_error_ alone, so it isn't reported as a failure.
        if (errno == EINTR && interrupt_signal() == 0) continue;
        if (errno != EINTR) read_error_ = errno;
        return 0;
    }
}

std::optional<StreamInfo> StdinSource::probe() {
    // A pipe may deliver fewer bytes than asked, hence the loop; bytes already kept count towards
    // the reach.
    while (keeping_ && kept_.size() < kStreamInfoReach) {
        unsigned char chunk[kStreamInfoReach];
        const size_t got = read_fd(chunk, kStreamInfoReach - kept_.size());
        if (got == 0) break;
        kept_.insert(kept_.end(), chunk, chunk + got);
    }
    return parse_streaminfo(kept_.data(), kept_.size());
}

uint32_t StdinSource::read(unsigned char *buffer, uint32_t length) {
    // Replays kept bytes first and may return less than asked, rather than wait on the descriptor
    // for the rest.
    if (keeping_ && position_ < kept_.size()) {
        const size_t from_kept = std::min<size_t>(length, kept_.size() - position_);
        std::memcpy(buffer, kept_.data() + position_, from_kept);
        position_ += from_kept;
        return static_cast<uint32_t>(from_kept);
    }
    const size_t got = read_fd(buffer, length);
    // Here position_ equals kept_.size(), so appending leaves no gap. With 60000 bytes kept, a
    // read of 8192 would make 68192, over 65536: the whole store is dropped, and even a seek to 0
    // fails from then on.
    if (keeping_ && kept_.size() + got <= kKeptBytes) {
        kept_.insert(kept_.end(), buffer, buffer + got);
    } else if (keeping_) {
        keeping_ = false;
        // The swap releases the memory, which clear() would hold on to.
        std::vector<unsigned char>().swap(kept_);
    }
    position_ += got;
    return static_cast<uint32_t>(got);
}

bool StdinSource::seek(uint64_t offset) {
    // An offset equal to the kept size is allowed: the next read continues from the descriptor.
    if (!keeping_ || offset > kept_.size()) return false;
    position_ = offset;
    return true;
}

}  // namespace zevoflac
