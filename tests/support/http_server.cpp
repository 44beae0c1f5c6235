#include "http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace fixtures {
namespace {

constexpr int kPollMs = 50;                      // how often blocked loops look at the stop flag
constexpr size_t kMostHeaderBytes = 64 * 1024;   // a request's head; more is refused
constexpr auto kRequestTimeout = std::chrono::seconds(10);

std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Parses the head of a request (up to and without the blank line).
bool parse_head(const std::string &head, HttpRequest &request) {
    size_t at = head.find("\r\n");
    const std::string line = head.substr(0, at);
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos)
        return false;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (at != std::string::npos) {
        const size_t start = at + 2;
        at = head.find("\r\n", start);
        const std::string header = head.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const size_t colon = header.find(':');
        if (colon == std::string::npos)
            continue;
        request.headers[lower(trim(header.substr(0, colon)))] = trim(header.substr(colon + 1));
    }
    const auto range = request.headers.find("range");
    if (range != request.headers.end() && range->second.rfind("bytes=", 0) == 0) {
        const std::string set = range->second.substr(6);
        const size_t dash = set.find('-');
        if (dash != std::string::npos && dash > 0 &&
            std::all_of(set.begin(), set.begin() + static_cast<long>(dash), [](char c) { return c >= '0' && c <= '9'; })) {
            request.has_range = true;
            request.range_first = std::stoull(set.substr(0, dash));
        }
    }
    return true;
}

} // namespace

bool HttpReply::send(const void *data, size_t length) {
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        if (stopping_.load())
            return false;
        pollfd pfd{fd_, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, kPollMs);
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        if (pfd.revents & (POLLERR | POLLHUP))
            return false;
        const ssize_t sent = ::send(fd_, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        p += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool HttpReply::client_gone() const {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0)
        return false;
    if (pfd.revents & (POLLERR | POLLHUP))
        return true;
    char probe;
    const ssize_t got = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void HttpReply::reset() {
    // What was sent reaches the client first: the reset follows once the
    // client has acknowledged every byte (or after a bound), so that where a
    // break falls does not depend on the timing of the reset.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int unacknowledged = 0;
    while (::ioctl(fd_, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged > 0 &&
           std::chrono::steady_clock::now() < deadline && !stopping_.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A zero linger time makes the close send RST.
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    reset_ = true;
}

bool HttpReply::pause(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    while (!stopping_.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(kPollMs)));
    }
    return false;
}

HttpServer::HttpServer(HttpHandler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        throw std::runtime_error("socket");
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // any free port
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind or listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    stopping_.store(true);
    close_listener();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_fds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &t : connections_)
        t.join();
}

void HttpServer::close_listener() {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    accepting_.store(false);
    if (acceptor_.joinable())
        acceptor_.join();
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
}

std::string HttpServer::url(const std::string &path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void HttpServer::accept_loop() {
    while (!stopping_.load() && accepting_.load()) {
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        open_fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpServer::serve(int fd) {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMostHeaderBytes && !stopping_.load() &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        head.append(buffer, static_cast<size_t>(got));
    }
    const size_t end = head.find("\r\n\r\n");
    HttpRequest request;
    bool reset = false;
    if (end != std::string::npos && parse_head(head.substr(0, end), request)) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        HttpReply reply(fd, stopping_);
        handler_(request, reply);
        reset = reply.was_reset();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
    }
    if (!reset)
        ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

uint16_t RefusingPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        throw std::runtime_error("bind on 127.0.0.1");
    ::close(fd); // bound but never listening, and now released: connections are refused
    return ntohs(address.sin_port);
}

} // namespace fixtures
