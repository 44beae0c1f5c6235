#include "net_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace zevo {
namespace {

// libcurl's soname: the one ABI of libcurl 7.x and 8.x. The environment
// variable names another file to load instead (a build of its own, or, in
// the tests, one that is not there).
constexpr const char *kSoname = "libcurl.so.4";

struct Loaded {
    const NetLibrary *library = nullptr;
    std::string failure;
};

template <typename F>
bool look_up(void *handle, const char *name, F &slot, std::string &missing) {
    slot = reinterpret_cast<F>(::dlsym(handle, name));
    if (slot == nullptr && missing.empty())
        missing = name;
    return slot != nullptr;
}

Loaded load() {
    const char *given = std::getenv("ZEVO_NET_LIBRARY");
    const std::string name = given != nullptr && *given != '\0' ? given : kSoname;
    const std::string needs = "http and https need libcurl (" + name + ")";
    Loaded loaded;
    // RTLD_LOCAL: libcurl's symbols stay out of the application's and the
    // plugins' way.
    void *handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = ::dlerror();
        loaded.failure = needs + ", which could not be loaded: " + (why != nullptr ? why : "not found");
        return loaded;
    }
    static NetLibrary lib{};
    std::string missing;
    look_up(handle, "curl_global_init", lib.global_init, missing);
    look_up(handle, "curl_easy_strerror", lib.easy_strerror, missing);
    look_up(handle, "curl_easy_init", lib.easy_init, missing);
    look_up(handle, "curl_easy_setopt", lib.easy_setopt, missing);
    look_up(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
    look_up(handle, "curl_easy_pause", lib.easy_pause, missing);
    look_up(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
    look_up(handle, "curl_multi_init", lib.multi_init, missing);
    look_up(handle, "curl_multi_add_handle", lib.multi_add_handle, missing);
    look_up(handle, "curl_multi_remove_handle", lib.multi_remove_handle, missing);
    look_up(handle, "curl_multi_perform", lib.multi_perform, missing);
    look_up(handle, "curl_multi_poll", lib.multi_poll, missing);
    look_up(handle, "curl_multi_wakeup", lib.multi_wakeup, missing);
    look_up(handle, "curl_multi_info_read", lib.multi_info_read, missing);
    look_up(handle, "curl_multi_cleanup", lib.multi_cleanup, missing);
    if (!missing.empty()) {
        ::dlclose(handle);
        // curl_multi_wakeup, the newest of them, came with libcurl 7.68.
        loaded.failure = needs + " 7.68 or later, but the library loaded has no " + missing;
        return loaded;
    }
    const CURLcode status = lib.global_init(CURL_GLOBAL_DEFAULT);
    if (status != CURLE_OK) {
        loaded.failure = needs + ", which could not start: " + lib.easy_strerror(status);
        return loaded;
    }
    loaded.library = &lib;
    return loaded;
}

} // namespace

const NetLibrary *net_library(std::string &failure) {
    // Initialised once, by the first caller; the others wait for it.
    static const Loaded loaded = load();
    if (loaded.library == nullptr)
        failure = loaded.failure;
    return loaded.library;
}

} // namespace zevo
