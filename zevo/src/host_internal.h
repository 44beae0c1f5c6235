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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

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

// ---- sources (sources.cpp and one file per kind) ---------------------------

// One kind of source behind the File* slots. The host calls a source from one
// thread at a time (the stream that owns it serialises its calls), so an
// implementation guards only what its own threads share. The destructor is the
// close: it releases everything and returns promptly.
class Source {
public:
    virtual ~Source() = default;
    virtual uint32_t flags() = 0;
    // Up to `length` bytes at the read position into `buffer`; never more than
    // asked for, 0 when none.
    virtual uint32_t read(unsigned char *buffer, uint32_t length) = 0;
    // Moves the read position; false (and the position unchanged) on failure.
    virtual bool seek(uint64_t offset) = 0;
    // The FILEPOS_* answers; false for a mode it does not know.
    virtual bool position(uint32_t mode, uint64_t &value) = 0;
    virtual bool at_end() = 0;
    // What zevo_file_status tells; sources that cannot fail leave it empty.
    struct Health {
        bool failed = false;
        uint32_t resumes = 0;
        uint32_t reconnects = 0;
        std::string failure;
        std::string last_cause;
    };
    virtual Health health() { return {}; }
};

// Each kind's opening. On failure: null, with the error code and the open
// failure text set.
std::unique_ptr<Source> open_local_file(const char *path, uint64_t offset, uint64_t length,
                                        uint32_t flag_word);
std::unique_ptr<Source> open_memory(const unsigned char *block, uint64_t length);
std::unique_ptr<Source> open_user(uint32_t system, const ZevoFileProcs *procs, void *user);
// "file://" URLs (false when `url` is not one; the open is then not tried).
bool is_file_url(const char *url) noexcept;
std::unique_ptr<Source> open_file_url(const char *url, uint64_t offset);
// "http://" and "https://" URLs.
bool is_network_url(const char *url) noexcept;
std::unique_ptr<Source> open_network(const char *url, uint64_t offset);

// True when `text` begins with `prefix`, ignoring the case of ASCII letters;
// `prefix` is lower case.
inline bool starts_with_nocase(const char *text, const char *prefix) noexcept {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix)
            return false;
    }
    return true;
}

// The calling thread's text for the cause of its last failed open; empty after
// an open that succeeded.
void set_open_failure(std::string text);
const std::string &open_failure();
// A failed open: sets the error code and the text of its cause, and gives null
// for the opening to return.
std::nullptr_t refuse_open(int32_t code, std::string text);


// True while `file` is an open source of this host.
bool source_live(const ZevoFileRec *file) noexcept;
// Closes and frees a source without looking at stream bindings; the caller has
// already detached it from its stream.
void source_close_detached(ZevoFileRec *file) noexcept;
uint32_t source_announced_rate(const ZevoFileRec *file) noexcept;
// Fills `status` from an open source's health, its texts in thread-local
// copies; sets ERR_NONE.
void source_status(ZevoFileRec *file, ZevoSourceStatus *status);
// The URL with its user information, if any, shown as "***@", for every
// text the host makes: the URL given to libcurl keeps it.
std::string masked_url(const char *url);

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
// True while `file` is bound to a stream.
bool source_bound(const ZevoFileRec *file) noexcept;
// True while a stream attributed to `plugin` exists.
bool streams_of_plugin_exist(const ZevoPlugin *plugin);

// The stream slots of the function table (HostFreeStream is zevo_stream_free).
void host_set_error(int32_t code) noexcept;
int32_t host_get_error() noexcept;
StreamHandle host_create_stream(uint32_t rate, uint32_t channels, uint32_t flags, StreamProc *proc,
                                void *user, const ChannelFunctions *functions) noexcept;
uint64_t host_stream_count(StreamHandle handle, uint32_t zero) noexcept;
uint64_t host_count_to_position(StreamHandle handle, uint64_t count, uint32_t zero) noexcept;

// ---- plugins (plugins.cpp) -------------------------------------------------

// The loaded plugin a new stream with procedure `proc` belongs to, or null.
ZevoPlugin *plugin_owning_new_stream(StreamProc *proc);

} // namespace zevo

// The record behind a HostFile. Defined here because the stream table keeps
// the binding in it; what the source is lives in `source`.
struct ZevoFileRec {
    std::unique_ptr<zevo::Source> source;
    uint32_t open_flags = 0; // flags given at open, kept for reference

    std::atomic<uint32_t> rate{0};
    StreamHandle bound = 0; // owning stream; guarded by the stream table's mutex
};

#endif
