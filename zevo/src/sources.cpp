// The source table: every open source, whatever its kind, and the host's File*
// operations, which look a source up here and hand the call to its kind.
#include "host_internal.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace zevo {
namespace {

// Every open source, so that a stale or foreign HostFile is refused instead of
// being dereferenced.
struct Registry {
    // Held just for lookups and changes of the set; no source is read, seeked or closed under it.
    std::mutex mutex;
    // Addresses, not owners: a record is in here from register_source until source_close_detached
    // takes it out and deletes it.
    std::unordered_set<const ZevoFileRec *> live;
};

Registry &registry() {
    // Never destroyed: plugins may still close sources from their own
    // destructors at exit.
    static Registry *r = new Registry;
    return *r;
}

// Files an opened source; null (the open's error code and text standing) when
// the kind's open failed.
HostFile register_source(std::unique_ptr<Source> source, uint32_t open_flags) {
    if (!source)
        return nullptr;
    auto rec = std::make_unique<ZevoFileRec>();
    rec->source = std::move(source);
    rec->open_flags = open_flags;
    Registry &r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Inserted while `rec` still owns the record, so an insert that throws frees the record
        // and its source instead of leaking them.
        r.live.insert(rec.get());
    }
    set_open_failure(std::string());
    set_error(ERR_NONE);
    // Ownership passes to the handle here; source_close_detached is what deletes it.
    return rec.release();
}

// Looks `file` up; sets ERR_HANDLE and gives null when it is not open.
ZevoFileRec *checked(HostFile file) noexcept {
    // The registry lock is given back before the record is returned, so a caller must not let
    // another thread close the file while its call is still using it.
    if (file != nullptr && source_live(file))
        return file;
    set_error(ERR_HANDLE);
    return nullptr;
}

} // namespace

// Compares the address without following it, so a handle that was already closed can be asked
// about.
bool source_live(const ZevoFileRec *file) noexcept {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.count(file) != 0;
}

// The caller clears the stream binding first, as file_close and zevo_stream_free do, because the
// stream would otherwise keep a pointer to a deleted record.
void source_close_detached(ZevoFileRec *file) noexcept {
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The erase decides who closes: of two threads racing here one gets 1 and goes on, the
        // other gets 0 and leaves. The delete waits until the lock is gone, since a user source's
        // close callback may call back into the File* operations, which take this same
        // non-recursive mutex.
        if (r.live.erase(file) == 0)
            return; // already closed: never close twice
    }
    delete file; // the source's destructor is its close
}

uint32_t source_announced_rate(const ZevoFileRec *file) noexcept {
    // Does no lookup, so the record must be known to be live. Relaxed is enough because the number
    // stands alone and no other data is published with it.
    return file->rate.load(std::memory_order_relaxed);
}

void source_status(ZevoFileRec *file, ZevoSourceStatus *status) {
    // The texts handed out live here until the thread asks again.
    thread_local Source::Health kept;
    // The pointers stored below lead into this copy, so the next call on the same thread replaces
    // them even when it asks about another source.
    kept = file->source->health();
    status->failed = kept.failed ? 1u : 0u;
    status->resumes = kept.resumes;
    status->reconnects = kept.reconnects;
    status->failure = kept.failure.c_str();
    status->last_cause = kept.last_cause.c_str();
    set_error(ERR_NONE);
}

// ---- the function table's slots ------------------------------------------

HostFile file_open(uint32_t mem, const void *file, uint64_t offset, uint64_t length,
                   uint32_t flags, uint32_t one) noexcept {
    return guarded<HostFile>(nullptr, [&]() -> HostFile {
        if (file == nullptr || one != 1)
            return refuse_open(ERR_ILLEGAL_PARAMETER, "illegal parameter");
        // `mem` decides what `file` is: zero means a path, anything else the address of the bytes
        // in memory.
        if (mem == 0)
            return register_source(open_local_file(static_cast<const char *>(file), offset, length, 0),
                                   flags);
        const uintptr_t base = reinterpret_cast<uintptr_t>(file);
        // Subtracts instead of adding so that nothing can wrap, and tests the offset first so the
        // last subtraction cannot go below zero. With 32-bit addresses, base 0xFFFFFF00 and offset
        // 0x80 leave 0x7F: a length of 0x7F passes and 0x80 is refused.
        if (length == 0 || offset > UINTPTR_MAX - base || length > UINTPTR_MAX - base - offset)
            return refuse_open(ERR_ILLEGAL_PARAMETER,
                               "a memory source needs a length inside the address space");
        return register_source(open_memory(static_cast<const unsigned char *>(file) + offset, length),
                               flags);
    });
}

HostFile file_open_url(const char *url, uint64_t offset, uint32_t flags, uint32_t one) noexcept {
    return guarded<HostFile>(nullptr, [&]() -> HostFile {
        if (url == nullptr || one != 1)
            return refuse_open(ERR_ILLEGAL_PARAMETER, "illegal parameter");
        if (is_file_url(url))
            return register_source(open_file_url(url, offset), flags);
        if (is_network_url(url))
            return register_source(open_network(url, offset), flags);
        return refuse_open(ERR_FILE_OPEN, "unsupported URL scheme (file, http and https are)");
    });
}

// A user source keeps a reference to `procs`, not a copy, so the table must outlive the open file.
HostFile file_open_user(uint32_t system, uint32_t flags, const ZevoFileProcs *procs, void *user,
                        uint32_t one) noexcept {
    return guarded<HostFile>(nullptr, [&]() -> HostFile {
        if (one != 1)
            return refuse_open(ERR_ILLEGAL_PARAMETER, "illegal parameter");
        // A null `procs` or a missing required callback is refused inside open_user;
        // register_source then passes the null on with that error standing.
        return register_source(open_user(system, procs, user), flags);
    });
}

void file_close(HostFile file) noexcept {
    // Closing null does nothing and leaves the error code alone, unlike a stale handle, which sets
    // ERR_HANDLE.
    if (file == nullptr)
        return;
    guarded_void([&] {
        if (checked(file) == nullptr)
            return;
        // Must come before the close: it reads the record's binding and clears the stream's
        // pointer to it.
        stream_detach_source(file);
        source_close_detached(file);
    });
}

int file_bind_stream(HostFile file, StreamHandle handle) noexcept {
    return guarded(0, [&]() -> int {
        if (checked(file) == nullptr)
            return 0;
        // Binding the same pair again succeeds. Once bound, the source is also closed when its
        // stream is freed.
        return stream_bind_source(handle, file);
    });
}

uint32_t file_flags(HostFile file) noexcept {
    return guarded(0u, [&]() -> uint32_t {
        ZevoFileRec *rec = checked(file);
        // These are the source's own flags, not the ones passed when it was opened.
        return rec != nullptr ? rec->source->flags() : 0u;
    });
}

uint32_t file_read(HostFile file, void *buffer, uint32_t length) noexcept {
    return guarded(0u, [&]() -> uint32_t {
        ZevoFileRec *rec = checked(file);
        // An empty request never reaches the source: a user source without an at_end callback
        // would take the zero-byte read as its end.
        if (rec == nullptr || length == 0)
            return 0;
        if (buffer == nullptr) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return 0;
        }
        const uint32_t got = rec->source->read(static_cast<unsigned char *>(buffer), length);
        return got > length ? length : got; // never report more than the caller has room for
    });
}

int file_seek(HostFile file, uint64_t offset) noexcept {
    return guarded(0, [&]() -> int {
        ZevoFileRec *rec = checked(file);
        // A seek the source refuses gives 0 with no error code set here; a bad handle gives 0 with
        // ERR_HANDLE.
        return rec != nullptr && rec->source->seek(offset) ? 1 : 0;
    });
}

uint64_t file_position(HostFile file, uint32_t mode) noexcept {
    return guarded(UINT64_MAX, [&]() -> uint64_t {
        ZevoFileRec *rec = checked(file);
        if (rec == nullptr)
            return UINT64_MAX;
        uint64_t value = 0;
        // Zero is a valid position, so failure is UINT64_MAX. Success does not clear the error
        // code.
        if (rec->source->position(mode, value))
            return value;
        set_error(ERR_ILLEGAL_PARAMETER);
        return UINT64_MAX;
    });
}

int file_at_end(HostFile file) noexcept {
    return guarded(0, [&]() -> int {
        ZevoFileRec *rec = checked(file);
        // A bad handle also gives 0, so a loop waiting for the end has to look at the error code
        // too.
        return rec != nullptr && rec->source->at_end() ? 1 : 0;
    });
}

void file_announce_rate(HostFile file, uint32_t bytes_per_second, uint32_t) noexcept {
    guarded_void([&] {
        ZevoFileRec *rec = checked(file);
        if (rec != nullptr)
            rec->rate.store(bytes_per_second, std::memory_order_relaxed);
    });
}

} // namespace zevo

extern "C" {

ZEVO_EXPORT uint32_t zevo_file_announced_rate(HostFile file) {
    return zevo::guarded(0u, [&]() -> uint32_t {
        ZevoFileRec *rec = zevo::checked(file);
        // A rate of 0 and a bad handle both return 0; ERR_NONE or ERR_HANDLE tells them apart.
        if (rec == nullptr)
            return 0;
        zevo::set_error(ERR_NONE);
        return zevo::source_announced_rate(rec);
    });
}

ZEVO_EXPORT int zevo_file_status(HostFile file, ZevoSourceStatus *status) {
    return zevo::guarded(0, [&]() -> int {
        ZevoFileRec *rec = zevo::checked(file);
        if (rec == nullptr)
            return 0;
        if (status == nullptr) {
            zevo::set_error(ERR_ILLEGAL_PARAMETER);
            return 0;
        }
        zevo::source_status(rec, status);
        return 1;
    });
}

ZEVO_EXPORT uint64_t zevo_source_count(void) {
    return zevo::guarded(uint64_t{0}, []() -> uint64_t {
        zevo::Registry &r = zevo::registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        return r.live.size();
    });
}

} // extern "C"
