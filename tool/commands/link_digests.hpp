// The MD5 signature of each link of a stream, checked against the link's own
// STREAMINFO: a chained Ogg source (files joined end to end) holds one
// signature per link, over that link's samples alone. A native FLAC stream or
// an Ogg one of one link is a single link.
#pragma once

#include "input/streaminfo.hpp"
#include "output/md5.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zevoflac {

enum class LinkVerdict {
    Ok,        // the link's samples match its STREAMINFO's MD5
    Mismatch,  // they do not
    NoMd5,     // its STREAMINFO stores none
    Unchecked, // it cannot be told (the reason says why)
};

struct LinkCheck {
    uint32_t number = 0; // counted from 1 in the source
    LinkVerdict verdict = LinkVerdict::Unchecked;
    std::string reason;  // for Unchecked
    std::array<unsigned char, 16> stored{};  // for Mismatch: STREAMINFO's
    std::array<unsigned char, 16> decoded{}; // and the samples'
};

// begin() and update() may be called from different threads (the one that
// reads the stream, the one that hashes what it read), each in its own order.
class LinkDigests {
public:
    // Link `number` begins at output sample frame `frame` of the pass
    // (nullopt: somewhere within what was read since the link before began),
    // its STREAMINFO as read from the source (nullopt: it cannot be had).
    // Called before any of its samples reach update().
    void begin(uint32_t number, std::optional<uint64_t> frame, std::optional<StreamInfo> info);
    // The MD5 bytes of the next `frames` sample frames, in order.
    void update(const unsigned char *md5_bytes, size_t bytes, uint64_t frames);
    // A verdict for each link begun. `ended`: the last link was read to its
    // end (the stream ended, nothing cut short); the others were read whole
    // when the next one began.
    std::vector<LinkCheck> finish(bool ended);

private:
    struct Link {
        uint32_t number = 0;
        std::optional<uint64_t> frame;
        std::optional<StreamInfo> info;
        std::unique_ptr<Md5> md5;
    };

    std::mutex mutex_;
    std::vector<Link> links_; // in the order begun
    size_t hashing_ = 0;      // the link update() hashes into
    uint64_t hashed_ = 0;     // sample frames hashed
};

// What the verdicts come to, for the summary: "MD5 ok", or what is wrong with
// which link. For a single link as `zevoflac test` has always said it.
struct DigestSummary {
    bool failed = false;          // a link does not match
    bool all_ok = false;          // every link matches
    std::vector<std::string> notes; // each link that has no MD5, cannot be checked or does not match
};
DigestSummary summarize(const std::vector<LinkCheck> &checks);

}  // namespace zevoflac
