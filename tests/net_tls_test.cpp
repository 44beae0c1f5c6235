// https end to end: openssl's own test server (s_server) on 127.0.0.1, with a
// certificate made here for 127.0.0.1, serves a FLAC file; the host trusts
// that certificate through its CA-file setting, and refuses it without.
#include "decode_checks.h"
#include "fixtures.h"
#include "http_server.h"
#include "reference.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using fixtures::Bytes;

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

// openssl s_server in `dir`, answering GET /NAME with the file NAME there,
// which holds the whole answer, headers included. It takes a bounded number
// of connections and is stopped when this goes.
class TlsServer {
public:
    TlsServer(const std::string &dir, uint16_t port) : port_(port)
    {
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            const std::string accept = "127.0.0.1:" + std::to_string(port);
            execlp("openssl", "openssl", "s_server", "-quiet", "-HTTP", "-http_server_binmode", "-accept",
                   accept.c_str(), "-cert", "cert.pem", "-key", "key.pem", "-naccept", "8", static_cast<char *>(nullptr));
            _exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pid_ > 0 && !Listening(port_) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~TlsServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool up() const { return pid_ > 0 && Listening(port_); }

private:
    pid_t pid_ = -1;
    uint16_t port_;
};

TEST(Https, PlaysFromAServerWithATrustedCertificateOnly)
{
    if (!fixtures::HaveProgram("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    const std::string dir = fixtures::TempDir();
    ASSERT_EQ(fixtures::Run("cd " + fixtures::Quote(dir) +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1"
                            " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1"),
              0);
    const std::vector<int32_t> samples = fixtures::Signal(44100, 2, 16, 5);
    const Bytes image = fixtures::Encode(samples, fixtures::Encoding{});
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: audio/flac\r\nContent-Length: " +
                             std::to_string(image.size()) + "\r\n\r\n";
    Bytes answer(head.begin(), head.end());
    answer.insert(answer.end(), image.begin(), image.end());
    fixtures::WriteFile(dir + "/x.http", answer);

    const uint16_t port = fixtures::RefusingPort();
    TlsServer server(dir, port);
    ASSERT_TRUE(server.up()) << "openssl s_server did not start";
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x.http";

    zevo_set_net_ca_file(nullptr);
    EXPECT_EQ(ZEVO_FLAC_StreamCreateURL(url.c_str(), 0, 0), 0u);
    EXPECT_EQ(zevo_error(), ERR_FILE_OPEN);
    EXPECT_NE(std::string(zevo_open_failure_text()).find("certificate"), std::string::npos)
        << zevo_open_failure_text();

    zevo_set_net_ca_file((dir + "/cert.pem").c_str());
    const StreamHandle h = ZEVO_FLAC_StreamCreateURL(url.c_str(), 0, FLAG_FLOAT_SAMPLES);
    zevo_set_net_ca_file(nullptr);
    ASSERT_NE(h, 0u) << zevo_open_failure_text();
    EXPECT_EQ(zevo_stream_announced_rate(h), image.size());
    Bytes out;
    std::vector<uint8_t> buffer(65536);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!zevo_stream_ended(h) && std::chrono::steady_clock::now() < deadline) {
        const uint64_t got = zevo_stream_read(h, buffer.data(), buffer.size());
        ASSERT_NE(got, ZEVO_FAIL64);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
        if (got < buffer.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Bytes expected = fixtures::ExpectedOutput(samples, 16, true);
    EXPECT_TRUE(out == expected) << fixtures::FirstDifference(out, expected);
    zevo_stream_free(h);
}

} // namespace
