// Finding libzevoflac and loading it into the host.
#pragma once

#include <zevo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zevoflac {

inline constexpr const char *kPluginFileName = "libzevoflac.so";
inline constexpr const char *kPluginEnvironment = "ZEVOFLAC_PLUGIN";

// Where to look for the plugin, in order. A path given with --plugin, or else
// through ZEVOFLAC_PLUGIN, is the only candidate: the user chose it. Otherwise
// the build and install layouts beside the executable come first, then the
// bare file name for dlopen's own search. Empty strings count as not given.
std::vector<std::string> plugin_candidates(const std::string &option_path,
                                           const std::string &environment_path,
                                           const std::string &executable_dir);

// The directory of the running executable, or "" when /proc cannot tell.
std::string executable_dir();

struct PluginUnloader {
    void operator()(ZevoPlugin *plugin) const { zevo_plugin_unload(plugin); }
};
// A loaded plugin, unloaded when released; its streams must be freed first.
using PluginPtr = std::unique_ptr<ZevoPlugin, PluginUnloader>;

struct PluginLoad {
    PluginPtr plugin;             // null on failure
    std::string path;             // what was handed to the host
    int32_t error = ERR_NONE;     // the host's code on failure
    std::string reason;           // and the loader's reason (zevo_plugin_failure_text)
};

// Loads the first candidate that exists on disk (the bare name is always
// tried last). It does not go on to the next candidate after a failed load: a
// plugin that is there but unusable is reported, not silently replaced. A
// plugin whose entry gives no format table fails with ERR_HOST_VERSION.
PluginLoad load_plugin(const std::string &option_path);

// "cannot load the plugin PATH: REASON" for a failed load, in the loader's
// words ("PATH: cannot open shared object file: No such file or directory"),
// else "MEANING (error CODE)".
std::string plugin_failure_message(const PluginLoad &load);

}  // namespace zevoflac
