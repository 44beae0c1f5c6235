// Decoding over loopback http against a local open of the same file. The
// server runs in a child process, so that the processor time measured here is
// the application's and the host's alone: the reading thread and the
// transfer thread. Both runs read 16-bit output through zevo_stream_read in
// 64 KiB chunks; each time is the best of the rounds, and the rounds take
// turns between the two.
#include "net_bench.h"

#include "bench_fail.h"
#include "http_server.h"
#include "zevo.h"
#include "zevoflac.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

using bench::Fail;
using Clock = std::chrono::steady_clock;
// Both the size of a read and that of the buffer it fills; Decode takes a shorter read as a sign
// that data ran short.
constexpr uint32_t kChunk = 64 * 1024;

// User and system time of all this process's threads; RUSAGE_SELF leaves out children, and so the
// server. 1 s and 500000 us give 1.5.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A server for `image` in a child process; the child ends when this goes.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<uint8_t> &image)
    {
        // `ports` brings the port number from the child to the parent. `hold` carries no data: its
        // closing is the child's signal to leave.
        int ports[2], hold[2];
        if (pipe(ports) != 0 || pipe(hold) != 0)
            Fail("pipe");
        // Text still buffered would be copied into the child along with the rest of the memory.
        std::fflush(stdout);
        child_ = fork();
        if (child_ < 0)
            Fail("fork");
        if (child_ == 0) {
            close(ports[0]);
            // The child has to drop its own copy of the write end, or its read of `hold` would
            // never see the end of the pipe.
            close(hold[1]);
            {
                fixtures::HttpServer server([&](const fixtures::HttpRequest &request, fixtures::HttpReply &reply) {
                    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: audio/flac\r\nContent-Length: " +
                                             std::to_string(image.size()) + "\r\nConnection: close\r\n\r\n";
                    if (request.method == "GET" && reply.send(head))
                        reply.send(image.data(), image.size());
                });
                // Sent once the server object exists, so the parent's read of the port also waits
                // for the server to be set up.
                const uint16_t port = server.port();
                if (write(ports[1], &port, sizeof port) != sizeof port)
                    _exit(1);
                char byte;
                // Blocks until the parent closes its end or dies, when read gives 0. Leaving the
                // block then destroys the server before _exit.
                while (read(hold[0], &byte, 1) > 0) {
                }
            }
            // Not exit(), which would run the exit handlers and static destructors that belong to
            // the parent.
            _exit(0);
        }
        // With this copy left open, the read below would block forever if the child died before
        // sending its port.
        close(ports[1]);
        close(hold[0]);
        hold_ = hold[1];
        if (read(ports[0], &port_, sizeof port_) != sizeof port_)
            Fail("the loopback server did not start");
        close(ports[0]);
    }
    ~ServerProcess()
    {
        // Closing comes first, as it is what ends the child; the other way round, waitpid would
        // wait forever.
        close(hold_);
        waitpid(child_, nullptr, 0);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bench.flac"; }

private:
    pid_t child_ = -1;
    int hold_ = -1;
    uint16_t port_ = 0;
};

struct Cost {
    // Larger than any real time, so the first round replaces both.
    double wall = 1e300, cpu = 1e300;
};

void Decode(StreamHandle handle, const std::string &what, uint64_t output_bytes, std::vector<uint8_t> &buffer)
{
    if (handle == 0)
        Fail("the plugin refused " + what + ": " + zevo_error_text(zevo_error()) + " " + zevo_open_failure_text());
    uint64_t total = 0;
    while (!zevo_stream_ended(handle)) {
        const uint64_t got = zevo_stream_read(handle, buffer.data(), kChunk);
        if (got == ZEVO_FAIL64)
            Fail("the plugin stopped delivering " + what);
        total += got;
        // A short read before the end means the data has not arrived yet. Without the pause the
        // loop would spin, and its processor time would be charged to the measurement.
        if (got < kChunk && !zevo_stream_ended(handle))
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // as a player waits for data
    }
    zevo_stream_free(handle);
    // Keeps a decode that ended early from passing as a fast one.
    if (total != output_bytes)
        Fail("the plugin delivered a wrong number of bytes of " + what);
}

// The two minima are kept apart and may come from different rounds: 2.0 s wall with 1.5 s cpu,
// then 1.8 with 1.6, leave 1.8 and 1.5.
template <typename Run> void Measure(Cost &best, Run run)
{
    const double cpu = CpuSeconds();
    const Clock::time_point start = Clock::now();
    run();
    best.wall = std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
    best.cpu = std::min(best.cpu, CpuSeconds() - cpu);
}

} // namespace

void PrintLoopbackHeader()
{
    std::printf("\n%-50s %9s %9s %10s %10s\n", "loopback http, full speed", "wall s", "cpu s", "wall vs", "cpu vs");
}

void LoopbackBench(const std::string &name, const std::vector<uint8_t> &image, uint64_t output_bytes, unsigned repeat)
{
    // An array and not a pointer to a literal, since mkdtemp writes the name it chose over the
    // X's.
    char dir[] = "/tmp/zevoflac_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        Fail("mkdtemp");
    const std::string path = std::string(dir) + "/bench.flac";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out)
            Fail("cannot write " + path);
    }
    ServerProcess server(image);
    const std::string url = server.url();
    std::vector<uint8_t> buffer(kChunk);
    Cost local, http;
    for (unsigned round = 0; round < repeat; ++round) {
        // Opening happens inside the measured call, so its cost counts for both sides.
        Measure(local, [&] { Decode(ZEVO_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, 0), path, output_bytes, buffer); });
        Measure(http, [&] { Decode(ZEVO_FLAC_StreamCreateURL(url.c_str(), 0, 0), url, output_bytes, buffer); });
    }
    // The file goes first, as rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir);
    std::printf("%-50s %9.3f %9.3f %10.3f %10.3f\n", ("local file, " + name).c_str(), local.wall, local.cpu, 1.0, 1.0);
    std::printf("%-50s %9.3f %9.3f %10.3f %10.3f\n", ("http 127.0.0.1, " + name).c_str(), http.wall, http.cpu,
                http.wall / local.wall, http.cpu / local.cpu);
    std::fflush(stdout);
}
