#include "common/plugin_loader.hpp"

#include "common/error_text.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>

namespace zevoflac {

std::string chosen_plugin(const std::string &option_path, const std::string &environment_path) {
    return option_path.empty() ? environment_path : option_path;
}

void LibraryCloser::operator()(void *library) const { dlclose(library); }

FoundLibrary find_library(const char *soname) {
    // Opened from the tool's own code, so that the search follows the tool's
    // run path rather than the host library's.
    FoundLibrary found;
    found.handle.reset(dlopen(soname, RTLD_NOW | RTLD_LOCAL));
    link_map *map = nullptr;
    if (found.handle && dlinfo(found.handle.get(), RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
        map->l_name != nullptr)
        found.path = std::filesystem::path(map->l_name).lexically_normal().string();
    return found;
}

PluginLoad load_plugin(const std::string &option_path) {
    const char *environment = std::getenv(kPluginEnvironment);
    PluginLoad result;
    result.path = chosen_plugin(option_path, environment ? environment : "");
    FoundLibrary found;
    if (result.path.empty()) {
        found = find_library(kPluginSoname);
        result.path = found.path.empty() ? kPluginSoname : found.path;
    }

    result.plugin.reset(zevo_plugin_load(result.path.c_str()));
    if (result.plugin == nullptr) {
        result.error = zevo_error();
        if (result.error == ERR_NONE) result.error = ERR_FILE_OPEN;
    } else if (zevo_plugin_info(result.plugin.get()) == nullptr) {
        result.plugin.reset();
        result.error = ERR_HOST_VERSION;
    }
    return result;
}

std::string plugin_failure_message(const PluginLoad &load) {
    return "cannot load the plugin " + load.path + ": " + describe_error(load.error);
}

}  // namespace zevoflac
