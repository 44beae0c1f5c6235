// The function table `_` that plugins import.
#include "host_internal.h"

namespace {

constexpr HostFunctions make_table() {
    HostFunctions t{};
    t.HostSetError = &zevo::host_set_error;                  // 0
    t.HostGetError = &zevo::host_get_error;                  // 1
    t.HostCreateStream = &zevo::host_create_stream;          // 2
    t.HostFreeStream = &zevo_stream_free;                    // 3
    t.HostStreamLink = &zevo::host_stream_link;              // 4
    t.HostStreamCount = &zevo::host_stream_count;            // 8
    t.HostCountToPosition = &zevo::host_count_to_position;   // 9
    t.FileOpen = &zevo::file_open;                           // 10
    t.FileOpenURL = &zevo::file_open_url;                    // 11
    t.FileOpenUser = &zevo::file_open_user;                  // 12
    t.FileClose = &zevo::file_close;                         // 13
    t.FileBindStream = &zevo::file_bind_stream;              // 15
    t.FileFlags = &zevo::file_flags;                         // 16
    t.FileRead = &zevo::file_read;                           // 18
    t.FileSeek = &zevo::file_seek;                           // 19
    t.FilePosition = &zevo::file_position;                   // 20
    t.FileAtEnd = &zevo::file_at_end;                        // 21
    t.FileAnnounceRate = &zevo::file_announce_rate;          // 23
    return t;
}

} // namespace

extern "C" {
const HostFunctions _ = make_table(); // exported by its declaration in zevo_host.h
}
