// Plugins: loading their libraries, their entries' answers, and offering the
// application's sources to their creation routines.
#include "host_internal.h"

#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ZevoPlugin {
    void *library = nullptr;
    std::string path;
    PluginEntryProc *entry = nullptr;
    const PluginInfo *info = nullptr;
    PluginCreateProc *create = nullptr;
    const void *base = nullptr; // load address, to attribute streams by their procedure
    int busy = 0;               // creation routine calls running; guarded by the list's mutex
};

namespace zevo {
namespace {

struct PluginList {
    std::mutex mutex;
    std::vector<std::unique_ptr<ZevoPlugin>> plugins; // in load order
};

PluginList &plugin_list() {
    // Never destroyed: the plugins stay loaded until the process ends.
    static PluginList *l = new PluginList;
    return *l;
}

// The plugin whose creation routine this thread is running, if any.
thread_local ZevoPlugin *t_creating = nullptr;

bool listed(const PluginList &l, const ZevoPlugin *plugin) {
    return std::any_of(l.plugins.begin(), l.plugins.end(),
                       [plugin](const auto &p) { return p.get() == plugin; });
}

const void *load_base(const void *address) {
    Dl_info where;
    if (address == nullptr || dladdr(address, &where) == 0)
        return nullptr;
    return where.dli_fbase;
}

// Marks the plugins in use for the time of one offer, so that none of them is
// unloaded while its creation routine runs.
class Candidates {
public:
    Candidates() {
        PluginList &l = plugin_list();
        std::lock_guard<std::mutex> lock(l.mutex);
        for (const auto &p : l.plugins) {
            if (p->create != nullptr) {
                plugins_.push_back(p.get());
                ++p->busy;
            }
        }
    }
    ~Candidates() {
        PluginList &l = plugin_list();
        std::lock_guard<std::mutex> lock(l.mutex);
        for (ZevoPlugin *p : plugins_)
            --p->busy;
    }
    Candidates(const Candidates &) = delete;
    Candidates &operator=(const Candidates &) = delete;
    const std::vector<ZevoPlugin *> &plugins() const { return plugins_; }

private:
    std::vector<ZevoPlugin *> plugins_;
};

// Offers an opened source to the loaded plugins in load order; the first to
// accept owns it. Closes the source when none does.
StreamHandle offer(HostFile file, uint32_t flags) {
    if (file == nullptr)
        return 0; // the open's error stands
    Candidates candidates;
    bool first = true;
    for (ZevoPlugin *p : candidates.plugins()) {
        if (!first && file_position(file, FILEPOS_CURRENT) != 0 && file_seek(file, 0) == 0)
            break; // cannot rewind: the others would not see the start
        first = false;

        ZevoPlugin *const outer = t_creating;
        t_creating = p;
        const StreamHandle handle = p->create(file, flags);
        t_creating = outer;

        if (!source_live(file)) {
            // The routine closed the source it was told to leave open.
            set_error(ERR_FILE_FORMAT);
            return 0;
        }
        if (handle == 0)
            continue;
        if (file_bind_stream(file, handle) == 0) {
            const int32_t code = get_error();
            file_close(file);
            set_error(code);
            return 0;
        }
        set_error(ERR_NONE);
        return handle;
    }
    file_close(file);
    set_error(ERR_FILE_FORMAT);
    return 0;
}

} // namespace

ZevoPlugin *plugin_owning_new_stream(StreamProc *proc) {
    if (t_creating != nullptr)
        return t_creating;
    // A creator called directly: find the plugin by the procedure's library.
    const void *base = load_base(reinterpret_cast<const void *>(proc));
    if (base == nullptr)
        return nullptr;
    PluginList &l = plugin_list();
    std::lock_guard<std::mutex> lock(l.mutex);
    for (const auto &p : l.plugins)
        if (p->base == base)
            return p.get();
    return nullptr;
}

} // namespace zevo

using zevo::guarded;
using zevo::set_error;

namespace {

// Why the calling thread's last plugin load failed.
std::string &load_failure() {
    thread_local std::string text;
    return text;
}

} // namespace

extern "C" {

ZEVO_EXPORT const char *zevo_plugin_failure_text(void) { return load_failure().c_str(); }

ZEVO_EXPORT ZevoPlugin *zevo_plugin_load(const char *path) {
    return guarded<ZevoPlugin *>(nullptr, [&]() -> ZevoPlugin * {
        if (path == nullptr) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return nullptr;
        }
        load_failure().clear();
        auto plugin = std::make_unique<ZevoPlugin>();
        plugin->path = path;
        plugin->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (plugin->library == nullptr) {
            const char *reason = dlerror();
            load_failure() = reason != nullptr ? reason : path;
            set_error(ERR_FILE_OPEN);
            return nullptr;
        }
        void *entry = dlsym(plugin->library, "ZEVOplugin");
        if (entry == nullptr) {
            dlclose(plugin->library);
            load_failure() = "no ZEVOplugin entry: not a plugin of this host";
            set_error(ERR_FILE_OPEN);
            return nullptr;
        }
        plugin->entry = reinterpret_cast<PluginEntryProc *>(entry);
        plugin->base = zevo::load_base(entry);
        plugin->info = static_cast<const PluginInfo *>(plugin->entry(PLUGIN_QUERY_INFO));
        plugin->create = reinterpret_cast<PluginCreateProc *>(
            const_cast<void *>(plugin->entry(PLUGIN_QUERY_CREATE)));
        // A plugin that refuses this host stays loaded, so that its answers can
        // be looked at, but is never offered a source.
        const int32_t outcome =
            plugin->info != nullptr && plugin->create != nullptr ? ERR_NONE : ERR_HOST_VERSION;
        if (outcome != ERR_NONE)
            load_failure() = "the plugin refuses this host (its entry answers no format table)";

        zevo::PluginList &l = zevo::plugin_list();
        std::lock_guard<std::mutex> lock(l.mutex);
        for (const auto &p : l.plugins) {
            if (p->library == plugin->library) {
                dlclose(plugin->library); // loaded already: drop the extra reference
                set_error(p->info != nullptr && p->create != nullptr ? ERR_NONE : ERR_HOST_VERSION);
                return p.get();
            }
        }
        l.plugins.push_back(std::move(plugin));
        set_error(outcome);
        return l.plugins.back().get();
    });
}

ZEVO_EXPORT int zevo_plugin_unload(ZevoPlugin *plugin) {
    return guarded(0, [&]() -> int {
        zevo::PluginList &l = zevo::plugin_list();
        std::lock_guard<std::mutex> lock(l.mutex);
        if (plugin != nullptr && !zevo::listed(l, plugin)) {
            set_error(ERR_HANDLE);
            return 0;
        }
        int unloaded = 0;
        for (auto it = l.plugins.begin(); it != l.plugins.end();) {
            ZevoPlugin *p = it->get();
            if ((plugin == nullptr || p == plugin) && p->busy == 0 &&
                !zevo::streams_of_plugin_exist(p)) {
                dlclose(p->library);
                it = l.plugins.erase(it);
                ++unloaded;
            } else {
                ++it;
            }
        }
        if (plugin != nullptr && unloaded == 0) {
            set_error(ERR_NOT_AVAILABLE); // it still has streams
            return 0;
        }
        set_error(ERR_NONE);
        return unloaded != 0 ? 1 : 0;
    });
}

ZEVO_EXPORT const PluginInfo *zevo_plugin_info(const ZevoPlugin *plugin) {
    return guarded<const PluginInfo *>(nullptr, [&]() -> const PluginInfo * {
        zevo::PluginList &l = zevo::plugin_list();
        std::lock_guard<std::mutex> lock(l.mutex);
        if (!zevo::listed(l, plugin)) {
            set_error(ERR_HANDLE);
            return nullptr;
        }
        set_error(ERR_NONE);
        return plugin->info;
    });
}

ZEVO_EXPORT PluginCreateProc *zevo_plugin_create_proc(const ZevoPlugin *plugin) {
    return guarded<PluginCreateProc *>(nullptr, [&]() -> PluginCreateProc * {
        zevo::PluginList &l = zevo::plugin_list();
        std::lock_guard<std::mutex> lock(l.mutex);
        if (!zevo::listed(l, plugin)) {
            set_error(ERR_HANDLE);
            return nullptr;
        }
        set_error(ERR_NONE);
        return plugin->create;
    });
}

ZEVO_EXPORT void *zevo_plugin_symbol(const ZevoPlugin *plugin, const char *name) {
    return guarded<void *>(nullptr, [&]() -> void * {
        zevo::PluginList &l = zevo::plugin_list();
        std::lock_guard<std::mutex> lock(l.mutex);
        if (!zevo::listed(l, plugin)) {
            set_error(ERR_HANDLE);
            return nullptr;
        }
        if (name == nullptr) {
            set_error(ERR_ILLEGAL_PARAMETER);
            return nullptr;
        }
        void *symbol = dlsym(plugin->library, name);
        set_error(symbol != nullptr ? ERR_NONE : ERR_NOT_AVAILABLE);
        return symbol;
    });
}

ZEVO_EXPORT const PluginFormat *zevo_plugin_format(uint32_t type) {
    return guarded<const PluginFormat *>(nullptr, [&]() -> const PluginFormat * {
        zevo::PluginList &l = zevo::plugin_list();
        std::lock_guard<std::mutex> lock(l.mutex);
        for (const auto &p : l.plugins) {
            if (p->info == nullptr || p->info->formats == nullptr)
                continue;
            for (uint32_t i = 0; i < p->info->format_count; ++i) {
                if (p->info->formats[i].type_code == type) {
                    set_error(ERR_NONE);
                    return &p->info->formats[i];
                }
            }
        }
        set_error(ERR_NOT_AVAILABLE);
        return nullptr;
    });
}

ZEVO_EXPORT StreamHandle zevo_stream_create_file(uint32_t mem, const void *file, uint64_t offset,
                                                 uint64_t length, uint32_t flags) {
    return guarded<StreamHandle>(0, [&]() -> StreamHandle {
        return zevo::offer(zevo::file_open(mem, file, offset, length, flags, 1), flags);
    });
}

ZEVO_EXPORT StreamHandle zevo_stream_create_url(const char *url, uint64_t offset, uint32_t flags) {
    return guarded<StreamHandle>(0, [&]() -> StreamHandle {
        return zevo::offer(zevo::file_open_url(url, offset, flags, 1), flags);
    });
}

ZEVO_EXPORT StreamHandle zevo_stream_create_user(uint32_t system, uint32_t flags,
                                                 const ZevoFileProcs *procs, void *user) {
    return guarded<StreamHandle>(0, [&]() -> StreamHandle {
        return zevo::offer(zevo::file_open_user(system, flags, procs, user, 1), flags);
    });
}

ZEVO_EXPORT StreamHandle zevo_stream_create_source(HostFile file, uint32_t flags) {
    return guarded<StreamHandle>(0, [&]() -> StreamHandle {
        // A source bound elsewhere belongs to its stream: offering it would
        // close it under that stream when no plugin accepts it.
        if (file == nullptr || !zevo::source_live(file) || zevo::source_bound(file)) {
            set_error(ERR_HANDLE);
            return 0;
        }
        // The application may have read from it; the first plugin must see
        // its start as much as the others do.
        if (zevo::file_position(file, FILEPOS_CURRENT) != 0 && zevo::file_seek(file, 0) == 0) {
            zevo::file_close(file);
            set_error(ERR_FILE_FORMAT);
            return 0;
        }
        return zevo::offer(file, flags);
    });
}

} // extern "C"
