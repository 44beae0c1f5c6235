#include "common/plugin_loader.hpp"

#include "common/error_text.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

namespace zevoflac {

std::string chosen_plugin(const std::string &option_path, const std::string &environment_path) {
    return option_path.empty() ? environment_path : option_path;
}

std::vector<std::string> library_search_path() {
    std::vector<std::string> directories;
    void *program = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
    if (program == nullptr) return directories;
    // The linker says how much room its list takes, then fills that room.
    Dl_serinfo size;
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0) {
        std::unique_ptr<Dl_serinfo, decltype(&std::free)> list(static_cast<Dl_serinfo *>(std::malloc(size.dls_size)),
                                                               &std::free);
        if (list && dlinfo(program, RTLD_DI_SERINFOSIZE, list.get()) == 0 &&
            dlinfo(program, RTLD_DI_SERINFO, list.get()) == 0) {
            for (unsigned i = 0; i < list->dls_cnt; ++i) directories.emplace_back(list->dls_serpath[i].dls_name);
        }
    }
    dlclose(program);
    return directories;
}

std::string find_library(const std::string &soname) {
    for (const std::string &directory : library_search_path()) {
        const std::filesystem::path candidate = std::filesystem::path(directory) / soname;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal().string();
    }
    return {};
}

PluginLoad load_plugin(const std::string &option_path) {
    const char *environment = std::getenv(kPluginEnvironment);
    PluginLoad result;
    result.path = chosen_plugin(option_path, environment ? environment : "");
    if (result.path.empty()) {
        result.path = find_library(kPluginSoname);
        if (result.path.empty()) result.path = kPluginSoname;
    }

    result.plugin.reset(zevo_plugin_load(result.path.c_str()));
    result.reason = zevo_plugin_failure_text();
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
    // The loader's own words say more than the host's code: which file or
    // symbol is missing, or why the library is no plugin.
    // A plugin that refuses the host does so for the host's version, which
    // the tool's own words name.
    std::string why =
        load.reason.empty() || load.error == ERR_HOST_VERSION ? describe_error(load.error) : load.reason;
    if (why.rfind(load.path + ": ", 0) == 0) why.erase(0, load.path.size() + 2);
    return "cannot load the plugin " + load.path + ": " + why;
}

}  // namespace zevoflac
