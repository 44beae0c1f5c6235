// Runs in a process of its own, so that the plugin's load-time version check
// sees whatever ZEVO_VERSION says. Asks the entry and every creator once or
// more and prints what they answered as key=value lines on standard output;
// nothing goes to standard error, which is left to the plugin.
//
// Usage: version_probe PLUGIN_LIBRARY FLAC_FILE
#include "zevo.h"
#include "zevoflac.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A user source over a file image that counts what the host asked of it.
struct CountingSource {
    std::vector<unsigned char> data;
    size_t position = 0;
    unsigned reads = 0, seeks = 0, lengths = 0, closes = 0;
};

void SourceClose(void *user)
{
    static_cast<CountingSource *>(user)->closes++;
}

uint64_t SourceLength(void *user)
{
    CountingSource *s = static_cast<CountingSource *>(user);
    s->lengths++;
    return s->data.size();
}

uint32_t SourceRead(void *buffer, uint32_t length, void *user)
{
    CountingSource *s = static_cast<CountingSource *>(user);
    s->reads++;
    size_t give = s->data.size() - s->position;
    if (give > length)
        give = length;
    std::copy(s->data.begin() + static_cast<long>(s->position),
              s->data.begin() + static_cast<long>(s->position + give), static_cast<unsigned char *>(buffer));
    s->position += give;
    return static_cast<uint32_t>(give);
}

int SourceSeek(uint64_t offset, void *user)
{
    CountingSource *s = static_cast<CountingSource *>(user);
    s->seeks++;
    if (offset > s->data.size())
        return 0;
    s->position = static_cast<size_t>(offset);
    return 1;
}

const ZevoFileProcs countingProcs = {SourceClose, SourceLength, SourceRead, SourceSeek,
                                     nullptr,     nullptr,      nullptr,    nullptr, nullptr};

// Counts the times the file is opened by anyone in this process while `call`
// runs, by watching it with inotify.
template <typename Call> unsigned OpensDuring(const std::string &path, Call call)
{
    const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const int watch = watcher >= 0 ? inotify_add_watch(watcher, path.c_str(), IN_OPEN) : -1;
    call();
    unsigned opens = 0;
    if (watch >= 0) {
        alignas(inotify_event) char events[4096];
        ssize_t got;
        while ((got = read(watcher, events, sizeof events)) > 0) {
            for (char *at = events; at < events + got;) {
                const inotify_event *event = reinterpret_cast<const inotify_event *>(at);
                if (event->mask & IN_OPEN)
                    opens++;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }
    if (watcher >= 0)
        close(watcher);
    return watch >= 0 ? opens : 9999;
}

const char *Pointer(const void *p)
{
    return p ? "set" : "null";
}

void Release(StreamHandle handle)
{
    if (handle)
        zevo_stream_free(handle);
}

} // namespace

int main(int argc, char **argv)
{
    // First of all, before any other call into the host can add to the count.
    const uint64_t calls_at_start = zevo_version_calls();
    std::printf("calls_at_start=%llu\n", static_cast<unsigned long long>(calls_at_start));
    if (argc != 3) {
        std::printf("usage=version_probe PLUGIN_LIBRARY FLAC_FILE\n");
        return 2;
    }
    const char *library = argv[1];
    const std::string path = argv[2];
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // Every query, twice over, so that a message printed per call would show.
    for (int round = 0; round < 2; round++) {
        const uint32_t queries[] = {PLUGIN_QUERY_INFO, PLUGIN_QUERY_CREATE, 2u, 3u, 0x100u, 0xFFFFFFFFu};
        for (uint32_t query : queries)
            std::printf("query_%x=%s\n", query, Pointer(ZEVOplugin(query)));
    }

    for (int round = 0; round < 2; round++) {
        StreamHandle handle = 0;
        const unsigned opens =
            OpensDuring(path, [&] { handle = ZEVO_FLAC_StreamCreateFile(0, path.c_str(), 0, 0, 0); });
        std::printf("file_handle=%s\nfile_error=%d\nfile_opens=%u\n", handle ? "set" : "0", zevo_error(), opens);
        Release(handle);

        const std::string url = "file://" + path;
        const unsigned url_opens = OpensDuring(path, [&] { handle = ZEVO_FLAC_StreamCreateURL(url.c_str(), 0, 0); });
        std::printf("url_handle=%s\nurl_error=%d\nurl_opens=%u\n", handle ? "set" : "0", zevo_error(), url_opens);
        Release(handle);

        const uint64_t sources_before = zevo_source_count();
        handle = ZEVO_FLAC_StreamCreateFile(1, image.data(), 0, image.size(), 0);
        const int32_t memory_error = zevo_error();
        std::printf("memory_handle=%s\nmemory_error=%d\nmemory_sources_left=%llu\n", handle ? "set" : "0",
                    memory_error, static_cast<unsigned long long>(zevo_source_count() - sources_before));
        Release(handle);

        CountingSource source;
        source.data = image;
        handle = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0, &countingProcs, &source);
        std::printf("user_handle=%s\nuser_error=%d\n", handle ? "set" : "0", zevo_error());
        Release(handle);
        std::printf("user_calls=%u\nuser_closes=%u\n", source.reads + source.seeks + source.lengths, source.closes);
    }

    // The host's own loader: the library is mapped already, so this must not
    // make the plugin ask again.
    ZevoPlugin *plugin = zevo_plugin_load(library);
    const int32_t load_error = zevo_error();
    std::printf("load_plugin=%s\nload_error=%d\n", Pointer(plugin), load_error);
    std::printf("load_info=%s\n", Pointer(plugin ? zevo_plugin_info(plugin) : nullptr));
    std::printf("load_create=%s\n",
                Pointer(plugin ? reinterpret_cast<const void *>(zevo_plugin_create_proc(plugin)) : nullptr));

    std::printf("calls_at_end=%llu\n", static_cast<unsigned long long>(zevo_version_calls()));
    return 0;
}
