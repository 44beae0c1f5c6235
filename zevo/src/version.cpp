// The host's version word and the count of times plugins asked for it.
#include "host_internal.h"

#include <cerrno>
#include <cstdlib>

namespace {

uint32_t initial_version() noexcept {
    const char *text = std::getenv("ZEVO_VERSION");
    if (text == nullptr || *text == '\0')
        return ZEVO_VERSION_WORD;
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    // Anything that is not a whole 32-bit number is ignored.
    if (errno != 0 || end == text || *end != '\0' || value > 0xFFFFFFFFul)
        return ZEVO_VERSION_WORD;
    return static_cast<uint32_t>(value);
}

std::atomic<uint32_t> &version_word() noexcept {
    static std::atomic<uint32_t> word{initial_version()};
    return word;
}

std::atomic<uint64_t> g_version_calls{0};

} // namespace

extern "C" {

ZEVO_EXPORT uint32_t ZEVO_GetVersion(void) {
    g_version_calls.fetch_add(1, std::memory_order_relaxed);
    return version_word().load(std::memory_order_relaxed);
}

ZEVO_EXPORT void zevo_set_version(uint32_t word) {
    version_word().store(word, std::memory_order_relaxed);
    zevo::set_error(ERR_NONE);
}

ZEVO_EXPORT uint64_t zevo_version_calls(void) {
    return g_version_calls.load(std::memory_order_relaxed);
}

} // extern "C"
