// Answers for the test server: a body of bytes served the way a test needs it
// (byte ranges or none, a length or chunks, paced, in bursts, cut off, or
// stalling for good), plain status answers, and redirects.
#pragma once

#include "http_server.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// A way one answer breaks off, at an offset of the whole body.
enum class Fault {
    Reset,    // the connection reset (RST)
    Close,    // closed in good order, short of the length or the last chunk
    BadChunk, // a chunk whose size line is not a number (chunked answers only)
    Stall,    // nothing more, the connection held open
};
struct Break {
    uint64_t at;
    Fault fault;
};

struct Serving {
    bool ranges = true;              // Accept-Ranges: bytes, and Range answered with 206
    bool length = true;              // Content-Length; false: chunked, no length
    double bytes_per_second = 0;     // >0: body paced to this rate
    size_t burst_bytes = 0;          // >0: body in bursts of this size ...
    std::chrono::milliseconds gap{0}; // ... with this pause between them
    uint64_t drop_after = UINT64_MAX;  // close the connection after this many body bytes
    uint64_t stall_after = UINT64_MAX; // then send nothing more, and hold the connection open
    size_t piece_bytes = 4096;       // bytes per send (and per chunk)
    // An answer that begins before a break's offset and reaches it breaks
    // there (at the first such break); one that begins at or after it, as a
    // resumed one does, passes it.
    std::vector<Break> breaks;
    std::string etag;          // an ETag header, when not empty
    std::string last_modified; // a Last-Modified header, when not empty
};

// Answers `request` with `body` (a Range request with 206 and the rest of the
// body from the first byte asked for, when `serving.ranges`).
void ServeBytes(const HttpRequest &request, HttpReply &reply, const std::vector<uint8_t> &body,
                const Serving &serving);

void ServeStatus(HttpReply &reply, int code, const char *reason);
void ServeRedirect(HttpReply &reply, const std::string &location);

} // namespace fixtures
