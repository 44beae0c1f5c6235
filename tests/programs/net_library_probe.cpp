// Runs in a process of its own, so that the host's one load of the network
// library happens here, with whatever ZEVO_NET_LIBRARY says. Plays a local
// file to its end, then opens an http URL twice, and after each step prints
// whether libcurl is mapped into the process (from /proc/self/maps) as
// key=value lines on standard output.
//
// Usage: net_library_probe FLAC_FILE URL
#include "zevo.h"
#include "zevoflac.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool CurlMapped()
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libcurl") != std::string::npos)
            return true;
    return false;
}

void OpenUrl(const char *key, const char *url)
{
    HostFile file = _.FileOpenURL(url, 0, 0, 1);
    std::printf("%s_open=%s\n%s_error=%d\n%s_failure=%s\n", key, file != nullptr ? "set" : "null", key, zevo_error(),
                key, zevo_open_failure_text());
    if (file != nullptr)
        _.FileClose(file);
}

} // namespace

int main(int argc, char **argv)
{
    std::printf("mapped_at_start=%d\n", CurlMapped() ? 1 : 0);
    if (argc != 3) {
        std::printf("usage=net_library_probe FLAC_FILE URL\n");
        return 2;
    }
    const StreamHandle local = ZEVO_FLAC_StreamCreateFile(0, argv[1], 0, 0, 0);
    uint64_t bytes = 0;
    std::vector<unsigned char> buffer(65536);
    while (local != 0 && !zevo_stream_ended(local)) {
        const uint64_t got = zevo_stream_read(local, buffer.data(), buffer.size());
        if (got == 0 || got == ZEVO_FAIL64)
            break;
        bytes += got;
    }
    std::printf("local_bytes=%llu\n", static_cast<unsigned long long>(bytes));
    if (local != 0)
        zevo_stream_free(local);
    std::printf("mapped_after_local=%d\n", CurlMapped() ? 1 : 0);

    OpenUrl("first", argv[2]);
    std::printf("mapped_after_url=%d\n", CurlMapped() ? 1 : 0);
    OpenUrl("second", argv[2]);
    return 0;
}
