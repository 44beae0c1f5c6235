// Streams: the table of plugin streams, their output counts, and the
// application's operations on them.
#include "host_internal.h"
#include "zevoflac.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace zevo {
namespace {

// The most one stream procedure call is asked for.
constexpr uint32_t kReadChunk = 1u << 20;

struct Stream {
    StreamHandle handle = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t flags = 0;
    StreamProc *proc = nullptr;
    void *user = nullptr;
    const ChannelFunctions *functions = nullptr;
    ZevoPlugin *plugin = nullptr;

    // Read from inside the stream procedure, so kept outside every lock.
    std::atomic<uint64_t> count{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> freed{false};

    // Serialises the calls into the plugin for this stream. Recursive because
    // a plugin may free its own stream from inside one of them.
    std::recursive_mutex op;

    ZevoFileRec *file = nullptr; // bound source; guarded by the table's mutex
};

struct StreamTable {
    std::mutex mutex;
    std::map<StreamHandle, std::shared_ptr<Stream>> streams;
    StreamHandle next = 1;
};

StreamTable &table() {
    // Never destroyed, for the same reason as the source registry.
    static StreamTable *t = new StreamTable;
    return *t;
}

std::atomic<int32_t> g_fail_next_create{ERR_NONE};

std::shared_ptr<Stream> find(StreamHandle handle) {
    StreamTable &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.streams.find(handle);
    return it == t.streams.end() ? nullptr : it->second;
}

// A stream held for an operation that calls into its plugin: the stream's
// operation lock is taken and the stream is known not to be freed.
//
// A free on another thread may win the race for the lock. The reference taken
// from the table keeps the record alive while this thread waits; once the lock
// shows the stream freed, the lock is given back first and the reference
// dropped after, since the reference may be the last one and the mutex lives
// in the record. Members are declared so that the same order holds when a
// held stream goes out of scope: the lock is destroyed before the reference.
class Held {
public:
    explicit Held(StreamHandle handle) : stream_(find(handle)) {
        if (stream_) {
            lock_ = std::unique_lock<std::recursive_mutex>(stream_->op);
            if (stream_->freed.load()) {
                lock_.unlock();
                lock_.release();
                stream_.reset();
            }
        }
        if (!stream_)
            set_error(ERR_HANDLE);
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    explicit operator bool() const { return stream_ != nullptr; }
    Stream *operator->() const { return stream_.get(); }
    Stream &operator*() const { return *stream_; }

private:
    std::shared_ptr<Stream> stream_;
    std::unique_lock<std::recursive_mutex> lock_;
};

// The source bound to a held stream; null with ERR_NOT_AVAILABLE when none.
ZevoFileRec *bound_source(const Stream &s) {
    ZevoFileRec *file = nullptr;
    {
        StreamTable &t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        file = s.file;
    }
    if (file == nullptr)
        set_error(ERR_NOT_AVAILABLE);
    return file;
}

uint64_t frame_bytes(const Stream &s) {
    uint64_t sample = 2;
    if (s.flags & FLAG_FLOAT_SAMPLES)
        sample = 4;
    else if (s.flags & FLAG_8BIT_SAMPLES)
        sample = 1;
    return sample * s.channels;
}

} // namespace

int stream_bind_source(StreamHandle handle, ZevoFileRec *file) noexcept {
    StreamTable &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.streams.find(handle);
    if (it == t.streams.end() || it->second->freed.load()) {
        set_error(ERR_HANDLE);
        return 0;
    }
    Stream &s = *it->second;
    if (s.file == file && file->bound == handle)
        return 1; // bound already, by the plugin or by the host
    if (s.file != nullptr || file->bound != 0) {
        set_error(ERR_ILLEGAL_PARAMETER); // one source per stream, one owner per source
        return 0;
    }
    s.file = file;
    file->bound = handle;
    return 1;
}

void stream_detach_source(ZevoFileRec *file) noexcept {
    StreamTable &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (file->bound == 0)
        return;
    auto it = t.streams.find(file->bound);
    if (it != t.streams.end() && it->second->file == file)
        it->second->file = nullptr;
    file->bound = 0;
}

bool source_bound(const ZevoFileRec *file) noexcept {
    StreamTable &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return file->bound != 0;
}

bool streams_of_plugin_exist(const ZevoPlugin *plugin) {
    StreamTable &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return std::any_of(t.streams.begin(), t.streams.end(),
                       [plugin](const auto &entry) { return entry.second->plugin == plugin; });
}

StreamHandle host_create_stream(uint32_t rate, uint32_t channels, uint32_t flags, StreamProc *proc,
                                void *user, const ChannelFunctions *functions) noexcept {
    return guarded<StreamHandle>(0, [&]() -> StreamHandle {
        const int32_t injected = g_fail_next_create.exchange(ERR_NONE);
        if (injected != ERR_NONE) {
            set_error(injected);
            return 0;
        }
        if (rate == 0 || channels == 0 || proc == nullptr) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return 0;
        }
        auto s = std::make_shared<Stream>();
        s->rate = rate;
        s->channels = channels;
        s->flags = flags;
        s->proc = proc;
        s->user = user;
        s->functions = functions;
        s->plugin = plugin_owning_new_stream(proc);

        StreamTable &t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        // Handles are not reused until the 32-bit counter wraps.
        while (t.next == 0 || t.streams.count(t.next) != 0)
            ++t.next;
        s->handle = t.next++;
        t.streams.emplace(s->handle, s);
        set_error(ERR_NONE);
        return s->handle;
    });
}

uint64_t host_stream_count(StreamHandle handle, uint32_t) noexcept {
    return guarded(uint64_t{0}, [&]() -> uint64_t {
        auto s = find(handle);
        if (!s) {
            set_error(ERR_HANDLE);
            return 0;
        }
        return s->count.load();
    });
}

uint64_t host_count_to_position(StreamHandle handle, uint64_t count, uint32_t) noexcept {
    return guarded(uint64_t{0}, [&]() -> uint64_t {
        if (!find(handle)) {
            set_error(ERR_HANDLE);
            return 0;
        }
        return count; // output bytes are the position unit here
    });
}

} // namespace zevo

using zevo::guarded;
using zevo::Held;
using zevo::set_error;

namespace {

// Copies a record of the FLAC plugin's own into `info`: its answer to the
// tag query for `kind`, which any host forwards to it, so this asks the
// plugin nothing a real host could not. A stream of another plugin has none,
// and neither has one whose record `copy` will not read (false).
template <typename Record, typename Info, typename Copy>
int copy_plugin_record(StreamHandle handle, uint32_t kind, Info *info, Copy copy) {
    return guarded(0, [&]() -> int {
        Held s(handle);
        if (!s)
            return 0;
        if (info == nullptr) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return 0;
        }
        const Record *record = nullptr;
        if (s->functions != nullptr && s->functions->GetTags != nullptr)
            record = reinterpret_cast<const Record *>(s->functions->GetTags(s->user, kind));
        if (record == nullptr || !copy(*record, *info)) {
            set_error(ERR_NOT_AVAILABLE);
            return 0;
        }
        set_error(ERR_NONE);
        return 1;
    });
}

} // namespace

extern "C" {

ZEVO_EXPORT void zevo_fail_next_stream_create(int32_t code) {
    zevo::g_fail_next_create.store(code);
    set_error(ERR_NONE);
}

ZEVO_EXPORT uint64_t zevo_stream_read(StreamHandle handle, void *buffer, uint64_t length) {
    return guarded(ZEVO_FAIL64, [&]() -> uint64_t {
        Held s(handle);
        if (!s)
            return ZEVO_FAIL64;
        if (buffer == nullptr && length != 0) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return ZEVO_FAIL64;
        }
        set_error(ERR_NONE); // what the stream procedure reports stands
        auto *out = static_cast<unsigned char *>(buffer);
        uint64_t done = 0;
        while (done < length && !s->ended.load() && !s->freed.load()) {
            const uint32_t ask = static_cast<uint32_t>(std::min<uint64_t>(length - done, zevo::kReadChunk));
            const uint32_t result = s->proc(handle, out + done, ask, s->user);
            const uint32_t got = std::min(result & ~STREAMPROC_END, ask);
            done += got;
            s->count.fetch_add(got);
            if (result & STREAMPROC_END) {
                s->ended.store(true);
                break;
            }
            if (got < ask)
                break; // nothing more for now
        }
        return done;
    });
}

ZEVO_EXPORT int zevo_stream_ended(StreamHandle handle) {
    return guarded(0, [&]() -> int {
        auto s = zevo::find(handle);
        if (!s) {
            set_error(ERR_HANDLE);
            return 0;
        }
        set_error(ERR_NONE);
        return s->ended.load() ? 1 : 0;
    });
}

ZEVO_EXPORT uint64_t zevo_stream_position(StreamHandle handle) {
    return guarded(ZEVO_FAIL64, [&]() -> uint64_t {
        auto s = zevo::find(handle);
        if (!s) {
            set_error(ERR_HANDLE);
            return ZEVO_FAIL64;
        }
        set_error(ERR_NONE);
        return s->count.load();
    });
}

ZEVO_EXPORT uint64_t zevo_stream_length(StreamHandle handle, uint32_t mode) {
    return guarded(ZEVO_FAIL64, [&]() -> uint64_t {
        Held s(handle);
        if (!s)
            return ZEVO_FAIL64;
        if (s->functions == nullptr || s->functions->GetLength == nullptr) {
            set_error(ERR_NOT_AVAILABLE);
            return ZEVO_FAIL64;
        }
        set_error(ERR_NONE); // the plugin's own code stands
        return s->functions->GetLength(s->user, mode);
    });
}

ZEVO_EXPORT const char *zevo_stream_tags(StreamHandle handle, uint32_t kind) {
    return guarded<const char *>(nullptr, [&]() -> const char * {
        Held s(handle);
        if (!s)
            return nullptr;
        if (s->functions == nullptr || s->functions->GetTags == nullptr) {
            set_error(ERR_NOT_AVAILABLE);
            return nullptr;
        }
        set_error(ERR_NONE);
        return s->functions->GetTags(s->user, kind);
    });
}

ZEVO_EXPORT int zevo_stream_info(StreamHandle handle, HostStreamInfo *info) {
    return guarded(0, [&]() -> int {
        Held s(handle);
        if (!s)
            return 0;
        if (info == nullptr) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return 0;
        }
        *info = HostStreamInfo{};
        info->rate = s->rate;
        info->channels = s->channels;
        info->flags = s->flags;
        info->plugin = 1;
        set_error(ERR_NONE);
        if (s->functions != nullptr && s->functions->GetInfo != nullptr)
            s->functions->GetInfo(s->user, info);
        return 1;
    });
}

ZEVO_EXPORT int zevo_stream_set_position(StreamHandle handle, uint64_t position, uint32_t mode) {
    return guarded(0, [&]() -> int {
        Held s(handle);
        if (!s)
            return 0;
        const ChannelFunctions *fn = s->functions;
        if (fn == nullptr || fn->CanSetPosition == nullptr || fn->SetPosition == nullptr) {
            set_error(ERR_NOT_AVAILABLE);
            return 0;
        }
        const uint64_t target = position - position % zevo::frame_bytes(*s);
        // A refusal leaves the plugin's code; ERR_NONE shows one that set none.
        set_error(ERR_NONE);
        if (fn->CanSetPosition(s->user, target, mode) == 0)
            return 0;
        if (fn->SetPosition(s->user, target, mode) == UINT64_MAX)
            return 0;
        s->count.store(target);
        s->ended.store(false);
        set_error(ERR_NONE);
        return 1;
    });
}

ZEVO_EXPORT int zevo_stream_link(StreamHandle handle, ZevoLinkInfo *info) {
    return copy_plugin_record<ZevoFlacLink>(handle, TAGS_FLAC_LINK, info,
                                            [](const ZevoFlacLink &record, ZevoLinkInfo &out) {
                                                out.changes = record.changes;
                                                out.link = record.link;
                                                out.position = record.position;
                                                out.source_offset = record.source_offset;
                                                out.refused = record.refused;
                                                out.links = record.links;
                                                out.all_known = record.all_known;
                                                out.refused_offset = record.refused_offset;
                                                return true;
                                            });
}

ZEVO_EXPORT int zevo_stream_damage(StreamHandle handle, ZevoDamageInfo *info) {
    // A record shorter than this one's fields is not one this host reads.
    return copy_plugin_record<ZevoFlacDamage>(handle, TAGS_FLAC_DAMAGE, info,
                                              [](const ZevoFlacDamage &record, ZevoDamageInfo &out) {
                                                  if (record.size < sizeof(ZevoFlacDamage))
                                                      return false;
                                                  out.lost_sync = record.lost_sync;
                                                  out.bad_header = record.bad_header;
                                                  out.crc_mismatch = record.crc_mismatch;
                                                  out.unparseable = record.unparseable;
                                                  out.bad_metadata = record.bad_metadata;
                                                  out.filled_frames = record.filled_frames;
                                                  out.first_kind = record.first_kind;
                                                  out.first_frame = record.first_frame;
                                                  return true;
                                              });
}

ZEVO_EXPORT uint32_t zevo_stream_announced_rate(StreamHandle handle) {
    return guarded(0u, [&]() -> uint32_t {
        zevo::StreamTable &t = zevo::table();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.streams.find(handle);
        if (it == t.streams.end()) {
            set_error(ERR_HANDLE);
            return 0;
        }
        set_error(ERR_NONE);
        const ZevoFileRec *file = it->second->file;
        return file != nullptr ? zevo::source_announced_rate(file) : 0u;
    });
}

ZEVO_EXPORT uint64_t zevo_stream_file_position(StreamHandle handle, uint32_t mode) {
    return guarded(ZEVO_FAIL64, [&]() -> uint64_t {
        // The operation lock keeps the question out of a plugin call that is
        // using the source (a source is called from one thread at a time).
        Held s(handle);
        ZevoFileRec *file = s ? bound_source(*s) : nullptr;
        if (file == nullptr)
            return ZEVO_FAIL64;
        const uint64_t value = zevo::file_position(file, mode);
        if (value == UINT64_MAX)
            return ZEVO_FAIL64; // file_position set the code
        set_error(ERR_NONE);
        return value;
    });
}

ZEVO_EXPORT int zevo_stream_source_status(StreamHandle handle, ZevoSourceStatus *status) {
    return guarded(0, [&]() -> int {
        // Under the operation lock, as zevo_stream_file_position.
        Held s(handle);
        ZevoFileRec *file = s ? bound_source(*s) : nullptr;
        if (file == nullptr)
            return 0;
        if (status == nullptr) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return 0;
        }
        zevo::source_status(file, status);
        return 1;
    });
}

ZEVO_EXPORT int zevo_stream_free(StreamHandle handle) {
    return guarded(0, [&]() -> int {
        Held s(handle);
        if (!s)
            return 0;
        s->freed.store(true);
        if (s->functions != nullptr && s->functions->Free != nullptr)
            s->functions->Free(s->user);

        zevo::StreamTable &t = zevo::table();
        ZevoFileRec *file = nullptr;
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            file = s->file;
            s->file = nullptr;
            if (file != nullptr)
                file->bound = 0;
        }
        if (file != nullptr)
            zevo::source_close_detached(file);
        {
            std::lock_guard<std::mutex> lock(t.mutex);
            t.streams.erase(handle);
        }
        set_error(ERR_NONE);
        return 1;
    });
}

} // extern "C"
