// STREAMINFO as it stands at the start of a native FLAC or Ogg FLAC stream,
// read by the tool itself: the plugin does not pass on the MD5 signature.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zevoflac {

struct StreamInfo {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint64_t total_samples = 0;  // per channel; 0 when not known
    std::array<unsigned char, 16> md5{};

    bool has_md5() const;
};

// Bytes that must be at hand to find STREAMINFO in either container: the
// native block sits at offset 8, the Ogg one on the stream's first page, at
// most 27 + 255 header bytes and 51 of the first packet in.
inline constexpr size_t kStreamInfoReach = 27 + 255 + 51;
// An ID3v2 tag before "fLaC" moves the native block further in; past this
// the tool does without STREAMINFO rather than hold the tag in memory.
inline constexpr size_t kLongestReach = 16 << 20;

// The length of an ID3v2 tag at the start of `data` (header, body and
// footer), 0 when there is none.
size_t id3v2_bytes(const unsigned char *data, size_t bytes);

// How many leading bytes hold STREAMINFO, judged from the first
// kStreamInfoReach (or fewer at a stream's end): more than that only behind
// an ID3v2 tag, and never more than kLongestReach.
size_t streaminfo_reach(const unsigned char *data, size_t bytes);

// STREAMINFO from the first bytes of a stream ("fLaC", possibly behind an
// ID3v2 tag, then the block; or the Ogg page holding the FLAC mapping's
// first packet, among a link's opening pages); nullopt when they hold none.
std::optional<StreamInfo> parse_streaminfo(const unsigned char *data, size_t bytes);

// The same read from a local file at `offset` (where a link of a chained
// Ogg file begins, say); nullopt when it cannot be read or holds none.
std::optional<StreamInfo> read_streaminfo(const std::string &path, uint64_t offset = 0);

// The 32 lowercase hexadecimal digits of a signature.
std::string hex_digest(const std::array<unsigned char, 16> &digest);

}  // namespace zevoflac
