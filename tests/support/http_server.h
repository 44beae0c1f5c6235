// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks: it listens
// on a free port, answers each connection on a thread of its own through a
// handler, and closes the connection after each answer. Everything it runs
// stops when it is destroyed: the listener closes, open connections are shut
// down and every thread is joined, whatever the handlers were doing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

struct HttpRequest {
    std::string method;
    std::string target;                         // the path and query, as sent
    std::map<std::string, std::string> headers; // names in lower case
    // The "Range: bytes=FIRST-" or "bytes=FIRST-LAST" header, when there is one.
    bool has_range = false;
    uint64_t range_first = 0;
};

// The answering side of one connection.
class HttpReply {
public:
    HttpReply(int fd, const std::atomic<bool> &stopping) : fd_(fd), stopping_(stopping) {}
    // Sends all of it; false once the client has gone or the server stops.
    bool send(const void *data, size_t length);
    bool send(const std::string &text) { return send(text.data(), text.size()); }
    // Waits; false when the server stops meanwhile.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const { return stopping_.load(); }
    // True once the client has closed its end (or the connection failed).
    bool client_gone() const;
    // Ends the connection with a reset (RST) instead of an orderly close,
    // once the handler returns; bytes not yet sent may be lost.
    void reset();
    bool was_reset() const { return reset_; }

private:
    const int fd_;
    const std::atomic<bool> &stopping_;
    bool reset_ = false;
};

using HttpHandler = std::function<void(const HttpRequest &, HttpReply &)>;

class HttpServer {
public:
    explicit HttpServer(HttpHandler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string &path) const;
    // Every request received so far, in order.
    std::vector<HttpRequest> requests() const;
    // Stops listening, as a server that has gone away: connections are
    // refused from now on. Answers under way go on.
    void close_listener();

private:
    void accept_loop();
    void serve(int fd);

    HttpHandler handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> accepting_{true};
    std::mutex listener_mutex_; // close_listener may come from a handler and from the destructor
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
uint16_t RefusingPort();

} // namespace fixtures
