// A URL that the host fetches itself (http, https): its source is opened
// through the host's function table, and its first bytes are read for
// STREAMINFO as they arrive, before the source goes back to its start and is
// offered to the plugin. One request serves both, so a live stream is not
// asked for twice and a download is not started twice.
#pragma once

#include "input/streaminfo.hpp"

#include <zevo.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zevoflac {

// How far in the tool looks for STREAMINFO on a network source: a quarter of
// the least a source keeps, the part the host always keeps behind the read
// position, so that going back to the start needs no new request. Only a
// STREAMINFO behind a long ID3v2 tag lies further in; the tool does without
// it then.
inline constexpr size_t kNetworkReach = ZEVO_NET_STORAGE_BYTES_MIN / 4;

class UrlSource {
public:
    // Opens `url` from byte `offset` on with FileOpenURL; the answer has
    // begun when it returns.
    // Throws std::runtime_error with the host's cause ("HTTP 404 Not Found",
    // "Couldn't connect to server", ...) when the open fails.
    static UrlSource open(const std::string &url, uint64_t offset = 0);

    UrlSource(UrlSource &&other) noexcept;
    UrlSource &operator=(UrlSource &&) = delete;
    UrlSource(const UrlSource &) = delete;
    UrlSource &operator=(const UrlSource &) = delete;
    // Closes the source unless it was handed on.
    ~UrlSource();

    // Reads the first bytes, waiting while they are still arriving, and
    // finds STREAMINFO there; nullopt when they hold none (or not within
    // kNetworkReach). Throws Interrupted when a signal arrives meanwhile.
    // Afterwards the source is back at its start, or rewound() is false.
    std::optional<StreamInfo> probe();
    bool rewound() const { return rewound_; }

    // The source's flag word (FILE_FLAG_STREAM: no length, so no moves).
    uint32_t flags() const;

    // Hands the source on (to zevo_stream_create_source, which takes it
    // over whatever it answers).
    HostFile release();

private:
    explicit UrlSource(HostFile file) : file_(file) {}

    HostFile file_ = nullptr;
    bool rewound_ = true;
};

}  // namespace zevoflac
