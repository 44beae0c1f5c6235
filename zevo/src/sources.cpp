// Sources: local files, memory blocks and application callbacks behind the
// host's File* operations.
#include "host_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

static_assert(sizeof(off_t) == 8, "sources need 64-bit file offsets");

namespace zevo {
namespace {

// Every open source, so that a stale or foreign HostFile is refused instead of
// being dereferenced.
struct Registry {
    std::mutex mutex;
    std::unordered_set<const ZevoFileRec *> live;
};

Registry &registry() {
    // Never destroyed: plugins may still close sources from their own
    // destructors at exit.
    static Registry *r = new Registry;
    return *r;
}

HostFile register_source(std::unique_ptr<ZevoFileRec> rec) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.insert(rec.get());
    return rec.release();
}

// Looks `file` up; sets ERR_HANDLE and gives null when it is not open.
ZevoFileRec *checked(HostFile file) noexcept {
    if (file != nullptr && source_live(file))
        return file;
    set_error(ERR_HANDLE);
    return nullptr;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Opens a regular local file as the span [offset, offset + length) of it, or
// up to its end when length is 0 or reaches past it.
HostFile open_local(const char *path, uint64_t offset, uint64_t length, uint32_t flags,
                    uint32_t flag_word) {
    Fd fd;
    do {
        fd.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd.fd < 0 && errno == EINTR);
    struct stat st;
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        set_error(ERR_FILE_OPEN);
        return nullptr;
    }
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);
    if (offset > file_size) {
        set_error(ERR_FILE_OPEN);
        return nullptr;
    }
    const uint64_t available = file_size - offset;
    auto rec = std::make_unique<ZevoFileRec>();
    rec->kind = ZevoFileRec::Kind::File;
    rec->flag_word = flag_word;
    rec->open_flags = flags;
    rec->start = offset;
    rec->size = (length == 0 || length > available) ? available : length;
    rec->fd = fd.release();
    HostFile file = register_source(std::move(rec));
    set_error(ERR_NONE);
    return file;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool starts_with_nocase(const char *text, const char *prefix) noexcept {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != *prefix)
            return false;
    }
    return true;
}

// The local path of a "file://" URL ("file:///p" or "file://localhost/p"),
// percent-decoded; false when the URL names no local absolute path.
bool file_url_path(const char *url, std::string &path) {
    if (!starts_with_nocase(url, "file://"))
        return false;
    const char *rest = url + 7;
    if (starts_with_nocase(rest, "localhost/"))
        rest += 9;
    if (*rest != '/')
        return false;
    path.clear();
    for (const char *p = rest; *p != '\0'; ++p) {
        if (*p != '%') {
            path.push_back(*p);
            continue;
        }
        const int hi = hex_value(p[1]);
        const int lo = hi < 0 ? -1 : hex_value(p[2]);
        if (lo < 0 || (hi == 0 && lo == 0))
            return false;
        path.push_back(static_cast<char>(hi * 16 + lo));
        p += 2;
    }
    return true;
}

// Reads from a local file at an absolute file offset, retrying interrupted
// and partial reads; returns what was read before the end or an error.
uint32_t read_local(int fd, unsigned char *buffer, uint32_t length, uint64_t at) noexcept {
    uint32_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, buffer + done, length - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

// A user source's read position: its own answer when it gives one.
uint64_t user_current(const ZevoFileRec &rec) {
    return rec.procs->current != nullptr ? rec.procs->current(rec.user) : rec.position;
}

} // namespace

bool source_live(const ZevoFileRec *file) noexcept {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.count(file) != 0;
}

void source_close_detached(ZevoFileRec *file) noexcept {
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.live.erase(file) == 0)
            return; // already closed: never close twice
    }
    std::unique_ptr<ZevoFileRec> rec(file);
    if (rec->fd >= 0)
        ::close(rec->fd);
    if (rec->kind == ZevoFileRec::Kind::User)
        rec->procs->close(rec->user);
}

uint32_t source_announced_rate(const ZevoFileRec *file) noexcept {
    return file->rate.load(std::memory_order_relaxed);
}

// ---- the function table's slots ------------------------------------------

HostFile file_open(uint32_t mem, const void *file, uint64_t offset, uint64_t length,
                   uint32_t flags, uint32_t one) noexcept {
    return guarded<HostFile>(nullptr, [&]() -> HostFile {
        if (file == nullptr || one != 1) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return nullptr;
        }
        if (mem == 0)
            return open_local(static_cast<const char *>(file), offset, length, flags, 0);
        const uintptr_t base = reinterpret_cast<uintptr_t>(file);
        if (length == 0 || offset > UINTPTR_MAX - base || length > UINTPTR_MAX - base - offset) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return nullptr;
        }
        auto rec = std::make_unique<ZevoFileRec>();
        rec->kind = ZevoFileRec::Kind::Memory;
        rec->open_flags = flags;
        rec->memory = static_cast<const unsigned char *>(file) + offset;
        rec->size = length;
        HostFile opened = register_source(std::move(rec));
        set_error(ERR_NONE);
        return opened;
    });
}

HostFile file_open_url(const char *url, uint64_t offset, uint32_t flags, uint32_t one) noexcept {
    return guarded<HostFile>(nullptr, [&]() -> HostFile {
        if (url == nullptr || one != 1) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return nullptr;
        }
        std::string path;
        if (!file_url_path(url, path)) {
            set_error(ERR_FILE_OPEN); // network schemes are not offered yet
            return nullptr;
        }
        return open_local(path.c_str(), offset, 0, flags, FILE_FLAG_RATE);
    });
}

HostFile file_open_user(uint32_t system, uint32_t flags, const ZevoFileProcs *procs, void *user,
                        uint32_t one) noexcept {
    return guarded<HostFile>(nullptr, [&]() -> HostFile {
        if (procs == nullptr || procs->close == nullptr || procs->length == nullptr ||
            procs->read == nullptr || one != 1 ||
            (system != FILE_SYSTEM_NOBUFFER && system != FILE_SYSTEM_BUFFER)) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return nullptr;
        }
        auto rec = std::make_unique<ZevoFileRec>();
        rec->kind = ZevoFileRec::Kind::User;
        rec->open_flags = flags;
        rec->procs = procs;
        rec->user = user;
        rec->system = system;
        HostFile opened = register_source(std::move(rec));
        set_error(ERR_NONE);
        return opened;
    });
}

void file_close(HostFile file) noexcept {
    if (file == nullptr)
        return;
    guarded_void([&] {
        if (checked(file) == nullptr)
            return;
        stream_detach_source(file);
        source_close_detached(file);
    });
}

int file_bind_stream(HostFile file, StreamHandle handle) noexcept {
    return guarded(0, [&]() -> int {
        if (checked(file) == nullptr)
            return 0;
        return stream_bind_source(handle, file);
    });
}

uint32_t file_flags(HostFile file) noexcept {
    return guarded(0u, [&]() -> uint32_t {
        ZevoFileRec *rec = checked(file);
        if (rec == nullptr)
            return 0;
        if (rec->kind != ZevoFileRec::Kind::User)
            return rec->flag_word;
        if (rec->procs->flags != nullptr)
            return rec->procs->flags(rec->user);
        return rec->procs->seek == nullptr ? FILE_FLAG_STREAM : 0u;
    });
}

uint32_t file_read(HostFile file, void *buffer, uint32_t length) noexcept {
    return guarded(0u, [&]() -> uint32_t {
        ZevoFileRec *rec = checked(file);
        if (rec == nullptr)
            return 0;
        if (length == 0)
            return 0;
        if (buffer == nullptr) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return 0;
        }
        auto *out = static_cast<unsigned char *>(buffer);
        uint32_t got = 0;
        if (rec->kind == ZevoFileRec::Kind::User) {
            got = rec->procs->read(buffer, length, rec->user);
            if (got > length)
                got = length; // never report more than the caller has room for
            rec->last_read_empty = got == 0;
        } else {
            const uint64_t left = rec->size - rec->position;
            const uint32_t want = left < length ? static_cast<uint32_t>(left) : length;
            if (rec->kind == ZevoFileRec::Kind::Memory) {
                if (want > 0)
                    std::memcpy(out, rec->memory + rec->position, want);
                got = want;
            } else {
                got = read_local(rec->fd, out, want, rec->start + rec->position);
            }
        }
        rec->position += got;
        return got;
    });
}

int file_seek(HostFile file, uint64_t offset) noexcept {
    return guarded(0, [&]() -> int {
        ZevoFileRec *rec = checked(file);
        if (rec == nullptr)
            return 0;
        if (rec->kind == ZevoFileRec::Kind::User) {
            if (rec->procs->seek == nullptr || rec->procs->seek(offset, rec->user) == 0)
                return 0;
            rec->last_read_empty = false;
        } else if (offset > rec->size) {
            return 0;
        }
        rec->position = offset;
        return 1;
    });
}

uint64_t file_position(HostFile file, uint32_t mode) noexcept {
    return guarded(UINT64_MAX, [&]() -> uint64_t {
        ZevoFileRec *rec = checked(file);
        if (rec == nullptr)
            return UINT64_MAX;
        if (rec->kind != ZevoFileRec::Kind::User) {
            switch (mode) {
            case FILEPOS_CURRENT: return rec->position;
            case FILEPOS_READABLE_END:
            case FILEPOS_SIZE: return rec->size;
            case FILEPOS_PENDING: return 0;
            default: break;
            }
        } else {
            const ZevoFileProcs &p = *rec->procs;
            switch (mode) {
            case FILEPOS_CURRENT: return user_current(*rec);
            case FILEPOS_READABLE_END: {
                if (p.readable_end != nullptr)
                    return p.readable_end(rec->user);
                const uint64_t size = p.length(rec->user);
                return size != 0 ? size : user_current(*rec);
            }
            case FILEPOS_SIZE: return p.length(rec->user);
            case FILEPOS_PENDING: return p.pending != nullptr ? p.pending(rec->user) : 0;
            default: break;
            }
        }
        set_error(ERR_ILLEGAL_PARAMETER);
        return UINT64_MAX;
    });
}

int file_at_end(HostFile file) noexcept {
    return guarded(0, [&]() -> int {
        ZevoFileRec *rec = checked(file);
        if (rec == nullptr)
            return 0;
        if (rec->kind != ZevoFileRec::Kind::User)
            return rec->position >= rec->size ? 1 : 0;
        if (rec->procs->at_end != nullptr)
            return rec->procs->at_end(rec->user) != 0 ? 1 : 0;
        if (rec->last_read_empty)
            return 1;
        const uint64_t size = rec->procs->length(rec->user);
        return size != 0 && user_current(*rec) >= size ? 1 : 0;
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
        if (rec == nullptr)
            return 0;
        zevo::set_error(ERR_NONE);
        return zevo::source_announced_rate(rec);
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
