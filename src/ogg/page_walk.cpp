// Reading a seekable source's pages at creation: the reads themselves, and the
// walks back from an end.
#include "ogg/page_walk.h"

const uint8_t *FlacOggReader::ReadAt(uint64_t at, uint32_t *n, uint32_t most)
{
    *n = 0;
    reads_++;
    if (at >= size_ || !_.FileSeek(file_, at))
        return scratch_;
    const uint64_t left = size_ - at;
    const uint32_t room = most < capacity_ ? most : capacity_;
    const uint32_t want = left < room ? static_cast<uint32_t>(left) : room;
    while (*n < want) {
        const uint32_t got = _.FileRead(file_, scratch_ + *n, want - *n);
        if (got == 0 || got > want - *n)
            break;
        *n += got;
    }
    return scratch_;
}

uint64_t FlacOggPageWalker::LastGranule(uint64_t from, uint64_t end, uint32_t serial)
{
    FlacOggPage last{};
    const bool found = LastPage(from, end, &last, [serial](const FlacOggPage &page) {
        return page.serial == serial && page.granule != UINT64_MAX;
    });
    return found ? last.granule : 0;
}

// It reads back in steps, each with room for a header beyond it, so that it
// reads little more than the last page.
bool FlacOggPageWalker::EndingPageSerial(uint64_t from, uint32_t *serial)
{
    constexpr uint64_t kStep = 8192;
    const uint64_t size = reader_.size();
    const uint64_t lowest = size - from > FLAC_OGG_MAX_PAGE ? size - FLAC_OGG_MAX_PAGE : from;
    for (uint64_t hi = size; hi > lowest;) {
        const uint64_t at = hi - lowest > kStep ? hi - kStep : lowest;
        uint32_t n = 0;
        const uint8_t *bytes = reader_.ReadAt(at, &n, static_cast<uint32_t>(hi - at) + FLAC_OGG_MAX_HEADER);
        // Pages that start in [at, hi), found from the last one down.
        for (size_t end = static_cast<size_t>(hi - at); end != 0;) {
            const void *o = memrchr(bytes, 'O', end);
            if (o == nullptr)
                break;
            const size_t i = static_cast<size_t>(static_cast<const uint8_t *>(o) - bytes);
            end = i;
            if (i + 27 > n || memcmp(bytes + i, "OggS", 4) != 0 || bytes[i + 4] != 0 || i + 27u + bytes[i + 26] > n)
                continue;
            FlacOggPage page{};
            FlacOggReadHeader(bytes + i, &page);
            if (at + i + page.header_bytes + page.body_bytes == size) {
                *serial = page.serial;
                return true;
            }
        }
        hi = at;
    }
    return false;
}
