/*
 * Runs openssl's s_server as a child process on a loopback port and writes the complete answers it
 * sends. The constructor makes a certificate if there is none, forks, and polls the port until it
 * accepts or ten seconds pass. The port and the child's process id are what the other methods work
 * from, and the destructor stops and reaps the child.
 */
#include "tls_server.h"

#include "http_server.h"
#include "reference.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fixtures {
namespace {

bool Listening(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

} // namespace

TlsServer::TlsServer(const std::string &dir) : dir_(dir), port_(RefusingPort())
{
    // When openssl fails here, pid_ keeps its -1, so up() answers false and the destructor has
    // nothing to stop.
    if (access((dir + "/cert.pem").c_str(), R_OK) != 0 &&
        Run("cd " + Quote(dir) +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1"
            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1") != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // The relative key and certificate names below, and the names requested by clients, are
        // looked up in this directory.
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        const std::string accept = "127.0.0.1:" + std::to_string(port_);
        // The server quits after eight connections, and the probes made by Listening count among
        // them, including one for each up() that connects.
        execlp("openssl", "openssl", "s_server", "-quiet", "-HTTP", "-http_server_binmode", "-accept", accept.c_str(),
               "-cert", "cert.pem", "-key", "key.pem", "-naccept", "8", static_cast<char *>(nullptr));
        // Reached only when exec fails; _exit keeps the child from running the test program's exit
        // handlers.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && !Listening(port_) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TlsServer::~TlsServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting avoids leaving a zombie process behind.
        waitpid(pid_, nullptr, 0);
    }
}

bool TlsServer::up() const { return pid_ > 0 && Listening(port_); }

std::string TlsServer::url(const std::string &path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TlsServer::serve_file(const std::string &name, const Bytes &body, const std::string &type) const
{
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: " + type +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    Bytes answer(head.begin(), head.end());
    answer.insert(answer.end(), body.begin(), body.end());
    WriteFile(dir_ + "/" + name, answer);
}

} // namespace fixtures
