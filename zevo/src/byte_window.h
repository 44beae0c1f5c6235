// The received bytes a network source keeps: a window [start, end) of the
// source that moves on as bytes arrive, in one ring of memory that grows as
// far as it must and no further.
#ifndef ZEVO_BYTE_WINDOW_H
#define ZEVO_BYTE_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zevo {

class ByteWindow {
public:
    explicit ByteWindow(uint64_t start) : start_(start) {}
    ~ByteWindow();
    ByteWindow(const ByteWindow &) = delete;
    ByteWindow &operator=(const ByteWindow &) = delete;

    uint64_t start() const { return start_; }
    uint64_t end() const { return start_ + kept_; }
    size_t kept() const { return kept_; }
    // Memory held, counted in zevo_net_storage_bytes.
    size_t allocated() const { return ring_.size(); }

    // Appends `length` bytes at the end. When more than `limit` bytes would
    // then be kept, bytes are dropped from the start first, but none at or
    // after `keep_from`; the ring grows for whatever is still over.
    void append(const unsigned char *bytes, size_t length, uint64_t keep_from, size_t limit);
    // Copies up to `length` bytes from source offset `at` on; `at` must lie in
    // [start, end]. Returns the bytes copied.
    size_t copy(uint64_t at, unsigned char *out, size_t length) const;

private:
    void grow(size_t needed, size_t limit);

    std::vector<unsigned char> ring_;
    size_t head_ = 0; // ring index of the byte at start_
    size_t kept_ = 0;
    uint64_t start_;
};

} // namespace zevo

#endif
