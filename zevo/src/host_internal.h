/*
 * Internal pieces shared by the stand-in host's components: the per-thread
 * error code, the exception barrier every exported function goes through, the
 * source record, and the calls the components make into one another.
 *
 * Lock order, outermost first: plugin list, stream table, source registry.
 * No lock is held across a call into a plugin or into application callbacks,
 * except a stream's own (recursive) operation lock.
 */
#ifndef ZEVO_HOST_INTERNAL_H
#define ZEVO_HOST_INTERNAL_H

#include "zevo.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace zevo {

void set_error(int32_t code) noexcept;
int32_t get_error() noexcept;

// Runs `body` and turns any exception into an error code and `fail`, so that
// nothing is thrown through the C interface.
template <typename R, typename F>
R guarded(R fail, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        set_error(ERR_MEMORY);
    } catch (...) {
        set_error(ERR_UNKNOWN);
    }
    return fail;
}

template <typename F>
void guarded_void(F &&body) noexcept {
    try {
        body();
    } catch (const std::bad_alloc &) {
        set_error(ERR_MEMORY);
    } catch (...) {
        set_error(ERR_UNKNOWN);
    }
}

// ---- sources (sources.cpp) -------------------------------------------------

// True while `file` is an open source of this host.
bool source_live(const ZevoFileRec *file) noexcept;
// Closes and frees a source without looking at stream bindings; the caller has
// already detached it from its stream.
void source_close_detached(ZevoFileRec *file) noexcept;
uint32_t source_announced_rate(const ZevoFileRec *file) noexcept;

// The File* slots of the function table.
HostFile file_open(uint32_t mem, const void *file, uint64_t offset, uint64_t length,
                   uint32_t flags, uint32_t one) noexcept;
HostFile file_open_url(const char *url, uint64_t offset, uint32_t flags, uint32_t one) noexcept;
HostFile file_open_user(uint32_t system, uint32_t flags, const ZevoFileProcs *procs, void *user,
                        uint32_t one) noexcept;
void file_close(HostFile file) noexcept;
int file_bind_stream(HostFile file, StreamHandle handle) noexcept;
uint32_t file_flags(HostFile file) noexcept;
uint32_t file_read(HostFile file, void *buffer, uint32_t length) noexcept;
int file_seek(HostFile file, uint64_t offset) noexcept;
uint64_t file_position(HostFile file, uint32_t mode) noexcept;
int file_at_end(HostFile file) noexcept;
void file_announce_rate(HostFile file, uint32_t bytes_per_second, uint32_t zero) noexcept;

// ---- streams (streams.cpp) -------------------------------------------------

// Makes `handle` own `file`. Binding the same pair again succeeds. 0 with an
// error code for an unknown handle or a source or stream bound elsewhere.
int stream_bind_source(StreamHandle handle, ZevoFileRec *file) noexcept;
// Detaches `file` from whichever stream owns it, so that freeing the stream
// does not close it a second time.
void stream_detach_source(ZevoFileRec *file) noexcept;
// True while a stream attributed to `plugin` exists.
bool streams_of_plugin_exist(const ZevoPlugin *plugin);

// The stream slots of the function table (HostFreeStream is zevo_stream_free).
void host_set_error(int32_t code) noexcept;
int32_t host_get_error() noexcept;
StreamHandle host_create_stream(uint32_t rate, uint32_t channels, uint32_t flags, StreamProc *proc,
                                void *user, const ChannelFunctions *functions) noexcept;
uint64_t host_stream_count(StreamHandle handle, uint32_t zero) noexcept;
uint64_t host_count_to_position(StreamHandle handle, uint64_t count, uint32_t zero) noexcept;
void host_stream_link(StreamHandle handle, uint32_t link, uint64_t position, uint64_t source_offset,
                      uint32_t flags) noexcept;

// ---- plugins (plugins.cpp) -------------------------------------------------

// The loaded plugin a new stream with procedure `proc` belongs to, or null.
ZevoPlugin *plugin_owning_new_stream(StreamProc *proc);

} // namespace zevo

// The record behind a HostFile. Defined here because the stream table keeps
// the binding in it.
struct ZevoFileRec {
    enum class Kind { File, Memory, User };

    Kind kind = Kind::File;
    uint32_t flag_word = 0;  // FileFlags answer of file and memory sources
    uint32_t open_flags = 0; // flags given at open, kept for reference

    // File and memory sources: the span [start, start + size) of the file or
    // block, and the read position within it.
    int fd = -1;
    const unsigned char *memory = nullptr;
    uint64_t start = 0;
    uint64_t size = 0;

    // User sources.
    const ZevoFileProcs *procs = nullptr;
    void *user = nullptr;
    uint32_t system = 0;
    bool last_read_empty = false;

    // Read position as the host counts it: the last seek target plus what was
    // read since.
    uint64_t position = 0;

    std::atomic<uint32_t> rate{0};
    StreamHandle bound = 0; // owning stream; guarded by the stream table's mutex
};

#endif
