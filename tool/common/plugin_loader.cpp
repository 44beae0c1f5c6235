#include "common/plugin_loader.hpp"

#include "common/error_text.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zevoflac {

namespace fs = std::filesystem;

std::vector<std::string> plugin_candidates(const std::string &option_path,
                                           const std::string &environment_path,
                                           const std::string &executable_dir) {
    if (!option_path.empty()) return {option_path};
    if (!environment_path.empty()) return {environment_path};
    std::vector<std::string> candidates;
    if (!executable_dir.empty()) {
        const fs::path dir(executable_dir);
        candidates.push_back((dir.parent_path() / "lib" / kPluginFileName).string());
        candidates.push_back((dir / kPluginFileName).string());
    }
    candidates.emplace_back(kPluginFileName);
    return candidates;
}

std::string executable_dir() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.parent_path().string();
}

PluginLoad load_plugin(const std::string &option_path) {
    const char *environment = std::getenv(kPluginEnvironment);
    const std::vector<std::string> candidates =
        plugin_candidates(option_path, environment ? environment : "", executable_dir());

    PluginLoad result;
    for (const std::string &candidate : candidates) {
        const bool last = &candidate == &candidates.back();
        std::error_code error;
        if (!last && !fs::exists(candidate, error)) continue;
        result.path = candidate;
        break;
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
    std::string why = load.reason.empty() ? describe_error(load.error) : load.reason;
    if (why.rfind(load.path + ": ", 0) == 0) why.erase(0, load.path.size() + 2);
    return "cannot load the plugin " + load.path + ": " + why;
}

}  // namespace zevoflac
