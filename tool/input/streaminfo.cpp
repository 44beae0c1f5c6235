#include "input/streaminfo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace zevoflac {

namespace {

constexpr size_t kBlockBytes = 34;

// The 34 bytes of the block: block sizes and frame sizes (10 bytes), then
// 20 bits of rate, 3 of channels - 1, 5 of bits - 1, 36 of total samples,
// then the 16 bytes of MD5.
StreamInfo decode_block(const unsigned char *block) {
    StreamInfo info;
    const unsigned char *p = block + 10;
    info.rate = (uint32_t{p[0]} << 12) | (uint32_t{p[1]} << 4) | (p[2] >> 4);
    info.channels = ((p[2] >> 1) & 0x7) + 1;
    info.bits = (((p[2] & 0x1) << 4) | (p[3] >> 4)) + 1;
    info.total_samples = (uint64_t{p[3] & 0xFu} << 32) | (uint64_t{p[4]} << 24) | (uint64_t{p[5]} << 16) |
                         (uint64_t{p[6]} << 8) | p[7];
    std::memcpy(info.md5.data(), block + 18, 16);
    return info;
}

// A metadata block header announcing STREAMINFO (type 0) of its fixed size.
bool is_streaminfo_header(const unsigned char *header) {
    return (header[0] & 0x7F) == 0 && header[1] == 0 && header[2] == 0 && header[3] == kBlockBytes;
}

}  // namespace

// An ID3v2 tag's 10-byte header: "ID3", version
// and revision (not 0xFF), flags, the size of the rest in four 7-bit bytes,
// and a 10-byte footer when flag 0x10 is set; 0 for anything else.
size_t id3v2_bytes(const unsigned char *data, size_t bytes) {
    if (bytes < 10 || std::memcmp(data, "ID3", 3) != 0 || data[3] == 0xFF || data[4] == 0xFF) return 0;
    size_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (data[i] & 0x80) return 0;
        size = (size << 7) | data[i];
    }
    return 10 + size + ((data[5] & 0x10) ? 10 : 0);
}

size_t streaminfo_reach(const unsigned char *data, size_t bytes) {
    const size_t tag = id3v2_bytes(data, bytes);
    return tag == 0 ? kStreamInfoReach : std::min(kLongestReach, tag + 8 + kBlockBytes);
}

bool StreamInfo::has_md5() const {
    for (unsigned char byte : md5)
        if (byte != 0) return true;
    return false;
}

std::optional<StreamInfo> parse_streaminfo(const unsigned char *data, size_t bytes) {
    if (const size_t tag = id3v2_bytes(data, bytes); tag != 0) {
        if (tag > bytes) return std::nullopt;
        data += tag;
        bytes -= tag;
        if (bytes < 4 || std::memcmp(data, "fLaC", 4) != 0) return std::nullopt;
    }
    if (bytes >= 8 + kBlockBytes && std::memcmp(data, "fLaC", 4) == 0) {
        if (!is_streaminfo_header(data + 4)) return std::nullopt;
        return decode_block(data + 8);
    }
    // Ogg: a 27-byte page header whose last byte counts the lacing values
    // that follow; the page's first packet is the mapping's header: 0x7F
    // "FLAC", version (2 bytes), header packet count (2), "fLaC", then the
    // STREAMINFO block with its own header. A link that carries other
    // logical streams beside its FLAC one opens each on a first page of its
    // own (flag 0x02), one after another, before any other page.
    while (bytes >= 27 && std::memcmp(data, "OggS", 4) == 0 && data[4] == 0 && (data[5] & 0x02) != 0) {
        const size_t packet = 27 + size_t{data[26]};
        if (bytes < packet) return std::nullopt;
        size_t body = 0;
        for (size_t i = 0; i < data[26]; ++i) body += data[27 + i];
        const unsigned char *p = data + packet;
        if (bytes >= packet + 51 && p[0] == 0x7F && std::memcmp(p + 1, "FLAC", 4) == 0) {
            if (std::memcmp(p + 9, "fLaC", 4) != 0 || !is_streaminfo_header(p + 13)) return std::nullopt;
            return decode_block(p + 17);
        }
        if (bytes < packet + body) return std::nullopt;
        data += packet + body;
        bytes -= packet + body;
    }
    return std::nullopt;
}

std::optional<StreamInfo> read_streaminfo(const std::string &path, uint64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto read_at = [fd](std::vector<unsigned char> &into, uint64_t from) {
        size_t got = 0;
        while (got < into.size()) {
            const ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(from + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        into.resize(got);
    };
    std::vector<unsigned char> head(kStreamInfoReach);
    read_at(head, offset);
    // A file can go straight past a tag, however long.
    if (const size_t tag = id3v2_bytes(head.data(), head.size()); tag != 0) {
        head.assign(8 + kBlockBytes, 0);
        read_at(head, offset + tag);
    }
    ::close(fd);
    return parse_streaminfo(head.data(), head.size());
}

std::string hex_digest(const std::array<unsigned char, 16> &digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xF]);
    }
    return text;
}

}  // namespace zevoflac
