#include "http_replies.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace fixtures {

void ServeStatus(HttpReply &reply, int code, const char *reason) {
    const std::string text = std::string(reason) + "\n";
    reply.send("HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
}

void ServeRedirect(HttpReply &reply, const std::string &location) {
    reply.send("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

namespace {

// Ends an answer as `fault` says.
void BreakOff(HttpReply &reply, const Break &fault, const Serving &serving) {
    switch (fault.fault) {
    case Fault::Reset: reply.reset(); return;
    case Fault::Close: return;
    case Fault::BadChunk:
        if (!serving.length)
            reply.send("zz\r\nnot a chunk\r\n");
        return;
    case Fault::Stall:
        // Holds the connection open until the client goes or the server stops.
        while (reply.pause(std::chrono::milliseconds(50)) && !reply.client_gone()) {
        }
        return;
    }
}

} // namespace

void ServeBytes(const HttpRequest &request, HttpReply &reply, const std::vector<uint8_t> &body,
                const Serving &serving) {
    const uint64_t size = body.size();
    uint64_t first = 0;
    std::string head;
    if (serving.ranges && request.has_range) {
        if (request.range_first >= size) {
            reply.send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        first = request.range_first;
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
               std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n";
    } else {
        head = "HTTP/1.1 200 OK\r\n";
    }
    head += "Content-Type: audio/flac\r\nConnection: close\r\n";
    if (serving.ranges)
        head += "Accept-Ranges: bytes\r\n";
    if (!serving.etag.empty())
        head += "ETag: " + serving.etag + "\r\n";
    if (!serving.last_modified.empty())
        head += "Last-Modified: " + serving.last_modified + "\r\n";
    head += serving.length ? "Content-Length: " + std::to_string(size - first) + "\r\n"
                           : std::string("Transfer-Encoding: chunked\r\n");
    head += "\r\n";
    if (!reply.send(head))
        return;

    const Break *fault = nullptr; // the break this answer meets
    for (const Break &b : serving.breaks)
        if (b.at > first && b.at < size && (fault == nullptr || b.at < fault->at))
            fault = &b;
    const auto started = std::chrono::steady_clock::now();
    uint64_t sent = 0; // body bytes of this answer
    uint64_t in_burst = 0;
    while (first + sent < size) {
        if (fault != nullptr && first + sent == fault->at) {
            BreakOff(reply, *fault, serving);
            return;
        }
        if (sent >= serving.stall_after) {
            BreakOff(reply, Break{first + sent, Fault::Stall}, serving);
            return;
        }
        if (sent >= serving.drop_after)
            return;
        uint64_t piece = std::min<uint64_t>(serving.piece_bytes, size - first - sent);
        if (fault != nullptr)
            piece = std::min(piece, fault->at - first - sent);
        piece = std::min(piece, serving.drop_after - sent);
        piece = std::min(piece, serving.stall_after - sent);
        if (serving.burst_bytes > 0) {
            if (in_burst >= serving.burst_bytes) {
                if (!reply.pause(serving.gap))
                    return;
                in_burst = 0;
            }
            piece = std::min<uint64_t>(piece, serving.burst_bytes - in_burst);
        }
        const uint8_t *data = body.data() + first + sent;
        bool ok = true;
        if (serving.length) {
            ok = reply.send(data, piece);
        } else {
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(piece));
            ok = reply.send(size_line) && reply.send(data, piece) && reply.send("\r\n");
        }
        if (!ok)
            return;
        sent += piece;
        in_burst += piece;
        if (serving.bytes_per_second > 0) {
            const auto due = started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(static_cast<double>(sent) / serving.bytes_per_second));
            const auto now = std::chrono::steady_clock::now();
            if (due > now && !reply.pause(std::chrono::duration_cast<std::chrono::milliseconds>(due - now)))
                return;
        }
    }
    if (!serving.length)
        reply.send("0\r\n\r\n");
}

} // namespace fixtures
