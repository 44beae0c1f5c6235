// The function table `_` that plugins import.
//
// A real host keeps functions of its own in every slot the plugin interface
// does not list, so a plugin that calls one of them calls something else
// entirely. In strict mode (ZEVO_STRICT_HOST set to anything but "" or "0"
// when the library is loaded) each of those slots holds a trap that names the
// slot and aborts, so that such a call fails loudly here instead of running
// whatever a real host keeps there. The tests run in strict mode.
#include "host_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr HostFunctions make_table() {
    HostFunctions t{};
    t.HostSetError = &zevo::host_set_error;                  // 0
    t.HostGetError = &zevo::host_get_error;                  // 1
    t.HostCreateStream = &zevo::host_create_stream;          // 2
    t.HostFreeStream = &zevo_stream_free;                    // 3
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

// A trap takes no arguments and returns nothing: it is called through a slot
// of another type, and never returns to the caller that would look at a result.
template <int Slot>
[[noreturn]] void trap() {
    std::fprintf(stderr,
                 "zevo: strict host: a plugin called host slot %d, which the plugin interface does not "
                 "offer (a real host keeps a function of its own there)\n",
                 Slot);
    std::fflush(stderr);
    std::abort();
}

template <int Slot, typename T>
void set_trap(T &slot) {
    slot = reinterpret_cast<T>(&trap<Slot>);
}

bool strict_requested() {
    const char *text = std::getenv("ZEVO_STRICT_HOST");
    return text != nullptr && *text != '\0' && std::strcmp(text, "0") != 0;
}

bool g_strict = false;

} // namespace

// The table under its exported name `_`. zevo_host.h shows it to plugins as
// const; it is written only here, once, while the library is loaded and
// before any plugin can be.
extern "C" {
ZEVO_EXPORT HostFunctions zevo_host_table __asm__("_") = make_table();
}

namespace {

// Runs when the library is loaded, before any plugin that depends on it.
__attribute__((constructor)) void choose_mode() {
    if (!strict_requested())
        return;
    g_strict = true;
    HostFunctions &t = zevo_host_table;
    set_trap<1>(t.HostGetError);
    set_trap<3>(t.HostFreeStream);
    set_trap<4>(t.slot4);
    set_trap<5>(t.slot5);
    set_trap<6>(t.slot6);
    set_trap<7>(t.slot7);
    set_trap<14>(t.slot14);
    set_trap<17>(t.slot17);
    set_trap<22>(t.slot22);
}

} // namespace

extern "C" ZEVO_EXPORT int zevo_host_strict(void) {
    return g_strict ? 1 : 0;
}
