// An https server on 127.0.0.1 for tests: openssl's own test server
// (s_server) with a certificate made here for 127.0.0.1, answering GET /NAME
// with the file NAME in its directory, which holds the whole answer, headers
// included. It takes a bounded number of connections and is stopped when it
// is destroyed.
#pragma once

#include "fixtures.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace fixtures {

class TlsServer {
public:
    // Makes key.pem and cert.pem in `dir` (unless there) and starts serving
    // `dir` on a free port; up() says whether it came up.
    explicit TlsServer(const std::string &dir);
    ~TlsServer();
    TlsServer(const TlsServer &) = delete;
    TlsServer &operator=(const TlsServer &) = delete;

    bool up() const;
    uint16_t port() const { return port_; }
    // "https://127.0.0.1:PORT" followed by `path`.
    std::string url(const std::string &path) const;
    // The certificate to trust (a PEM file).
    std::string certificate() const { return dir_ + "/cert.pem"; }

    // Writes DIR/NAME: an answer of 200 with `body`, as s_server sends it.
    void serve_file(const std::string &name, const Bytes &body, const std::string &type = "audio/flac") const;

private:
    std::string dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

} // namespace fixtures
