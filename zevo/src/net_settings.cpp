// Settings for network sources: defaults, start-up values from the
// environment, the application's calls that change them, and the count of
// memory network sources hold.
#include "net_settings.h"

#include "host_internal.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace zevo {
namespace {

// Unlike the other values in NetSettings, this one has no environment variable and no setter.
constexpr uint32_t kMaxRedirects = 5;

// A whole decimal number from the environment, or `fallback` when the
// variable is unset, empty, not a number or out of range (0 counts as unset).
uint32_t from_environment(const char *name, uint32_t fallback) noexcept {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char *end = nullptr;
    // strtoul reports overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // Trailing text such as "500ms" is refused whole. A value above 32 bits is refused too, since
    // the cast below would turn 4294967296 into 0.
    if (errno != 0 || end == text || *end != '\0' || value == 0 || value > 0xFFFFFFFFul)
        return fallback;
    return static_cast<uint32_t>(value);
}

// The same for a count where 0 has a meaning of its own.
uint32_t count_from_environment(const char *name, uint32_t fallback) noexcept {
    const char *text = std::getenv(name);
    // Exactly "0" yields 0. Other spellings such as "00" go on to from_environment, which takes
    // them as unset.
    if (text != nullptr && std::strcmp(text, "0") == 0)
        return 0;
    return from_environment(name, fallback);
}

uint32_t clamp_storage(uint32_t bytes) noexcept {
    return bytes < ZEVO_NET_STORAGE_BYTES_MIN ? ZEVO_NET_STORAGE_BYTES_MIN : bytes;
}

struct Settings {
    std::atomic<uint32_t> connect_ms{from_environment("ZEVO_NET_CONNECT_TIMEOUT_MS",
                                                      ZEVO_NET_CONNECT_TIMEOUT_MS_DEFAULT)};
    std::atomic<uint32_t> idle_ms{from_environment("ZEVO_NET_IDLE_TIMEOUT_MS", ZEVO_NET_IDLE_TIMEOUT_MS_DEFAULT)};
    std::atomic<uint32_t> storage{
        clamp_storage(from_environment("ZEVO_NET_STORAGE_BYTES", ZEVO_NET_STORAGE_BYTES_DEFAULT))};
    std::atomic<uint32_t> resume_tries{
        count_from_environment("ZEVO_NET_RESUME_TRIES", ZEVO_NET_RESUME_TRIES_DEFAULT)};
};

Settings &settings() noexcept {
    // The environment is read once, on the first use from whichever thread comes first. Later
    // changes to it have no effect.
    static Settings s;
    return s;
}

struct CaFile {
    std::mutex mutex;
    std::string path;
};

CaFile &ca_file() {
    // A mutex can be neither copied nor moved, so the struct is built in place and the lambda
    // supplies the path.
    static CaFile c{{}, [] {
                        const char *path = std::getenv("ZEVO_NET_CA_FILE");
                        return std::string(path != nullptr ? path : "");
                    }()};
    return c;
}

// Signed, because changes arrive as positive and negative amounts. Relaxed order is enough for a
// total that guards no other data.
std::atomic<int64_t> g_storage{0};

} // namespace

// The lock is for the path, which a setter could be replacing while it is copied. The numbers are
// atomics and need none.
NetSettings net_settings() {
    Settings &s = settings();
    CaFile &c = ca_file();
    std::lock_guard<std::mutex> lock(c.mutex);
    return NetSettings{s.connect_ms.load(), s.idle_ms.load(), s.storage.load(), kMaxRedirects,
                       s.resume_tries.load(), c.path};
}

void net_storage_change(int64_t bytes) noexcept { g_storage.fetch_add(bytes, std::memory_order_relaxed); }

} // namespace zevo

extern "C" {

// 0 leaves that timeout as it is, so a caller can change one without knowing the other.
ZEVO_EXPORT void zevo_set_net_timeouts(uint32_t connect_ms, uint32_t idle_ms) {
    zevo::Settings &s = zevo::settings();
    if (connect_ms != 0)
        s.connect_ms.store(connect_ms);
    if (idle_ms != 0)
        s.idle_ms.store(idle_ms);
    zevo::set_error(ERR_NONE);
}

ZEVO_EXPORT void zevo_net_timeouts(uint32_t *connect_ms, uint32_t *idle_ms) {
    zevo::Settings &s = zevo::settings();
    if (connect_ms != nullptr)
        *connect_ms = s.connect_ms.load();
    if (idle_ms != nullptr)
        *idle_ms = s.idle_ms.load();
    zevo::set_error(ERR_NONE);
}

// Returns the bound now in force, which is larger than the one asked for when that was below the
// minimum.
ZEVO_EXPORT uint32_t zevo_set_net_storage(uint32_t bytes) {
    const uint32_t bound = zevo::clamp_storage(bytes);
    zevo::settings().storage.store(bound);
    zevo::set_error(ERR_NONE);
    return bound;
}

// 0 is a real value here: the first break then ends the transfer.
ZEVO_EXPORT void zevo_set_net_resume_tries(uint32_t tries) {
    zevo::settings().resume_tries.store(tries);
    zevo::set_error(ERR_NONE);
}

ZEVO_EXPORT uint32_t zevo_net_resume_tries(void) {
    zevo::set_error(ERR_NONE);
    return zevo::settings().resume_tries.load();
}

// Null and "" both clear the path, and a transfer then leaves libcurl's own choice of certificates
// in place. Copying the path can throw, so the work runs inside guarded_void.
ZEVO_EXPORT void zevo_set_net_ca_file(const char *path) {
    zevo::guarded_void([&] {
        zevo::CaFile &c = zevo::ca_file();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.path = path != nullptr ? path : "";
        zevo::set_error(ERR_NONE);
    });
}

// A sum below zero is shown as 0. The last error is left untouched, unlike in the other calls
// here.
ZEVO_EXPORT uint64_t zevo_net_storage_bytes(void) {
    const int64_t held = zevo::g_storage.load(std::memory_order_relaxed);
    return held > 0 ? static_cast<uint64_t>(held) : 0u;
}

} // extern "C"
