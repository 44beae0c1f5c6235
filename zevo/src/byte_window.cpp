/*
 * Keeps the latest stretch of a source's bytes in a ring, so that dropping old bytes only moves an
 * index. append makes room by dropping from the front, then grows the ring if that was not enough;
 * copy reads without consuming.
 */
#include "byte_window.h"

#include "net_settings.h"

#include <algorithm>
#include <cstring>

namespace zevo {
namespace {
constexpr size_t kFirstRing = 64 * 1024;
} // namespace

// grow has reported each size change, so taking off the final size brings this window's share of
// the shared total back to zero.
ByteWindow::~ByteWindow() { net_storage_change(-static_cast<int64_t>(ring_.size())); }

void ByteWindow::append(const unsigned char *bytes, size_t length, uint64_t keep_from, size_t limit) {
    if (length == 0)
        return;
    if (kept_ + length > limit && keep_from > start_) {
        const uint64_t droppable = std::min<uint64_t>(keep_from - start_, kept_);
        // With limit 100, 90 kept, 30 arriving and keep_from 50 past start_, 20 bytes go; were it
        // only 5 past, 5 would go and the ring would have to hold 115.
        const size_t drop = static_cast<size_t>(std::min<uint64_t>(droppable, kept_ + length - limit));
        start_ += drop;
        kept_ -= drop;
        head_ = ring_.empty() ? 0 : (head_ + drop) % ring_.size();
    }
    if (kept_ + length > ring_.size())
        grow(kept_ + length, limit);
    const size_t size = ring_.size();
    const size_t tail = (head_ + kept_) % size;
    const size_t first = std::min(length, size - tail);
    std::memcpy(ring_.data() + tail, bytes, first);
    // Copies the part that wraps to the ring's front, zero bytes when the tail had room.
    std::memcpy(ring_.data(), bytes + first, length - first);
    kept_ += length;
}

size_t ByteWindow::copy(uint64_t at, unsigned char *out, size_t length) const {
    // The upper check also keeps kept_ - offset below from wrapping round.
    if (at < start_ || at > end())
        return 0;
    const size_t offset = static_cast<size_t>(at - start_);
    const size_t n = std::min(length, kept_ - offset);
    if (n == 0)
        return 0;
    const size_t size = ring_.size();
    const size_t from = (head_ + offset) % size;
    const size_t first = std::min(n, size - from);
    std::memcpy(out, ring_.data() + from, first);
    std::memcpy(out + first, ring_.data(), n - first);
    return n;
}

// Doubles the ring from a small start until it holds `needed`, but allocates
// no more than the limit unless `needed` itself is over it; the kept bytes
// move to the front of the new ring.
void ByteWindow::grow(size_t needed, size_t limit) {
    size_t size = std::max(ring_.size(), std::min(kFirstRing, limit));
    while (size < needed)
        size = std::min(std::max(size * 2, needed), std::max(limit, needed));
    std::vector<unsigned char> bigger(size);
    // Must run before the swap and the head_ reset, since copy reads the old ring through the old
    // head_.
    copy(start_, bigger.data(), kept_);
    net_storage_change(static_cast<int64_t>(size) - static_cast<int64_t>(ring_.size()));
    ring_.swap(bigger);
    head_ = 0;
}

} // namespace zevo
