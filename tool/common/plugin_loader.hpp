// Finding libzevoflac and loading it into the host.
#pragma once

#include <zevo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zevoflac {

// The file hosts load the plugin from: its soname, the name that stays when
// the library's own version moves on within a major version.
inline constexpr const char *kPluginSoname = "libzevoflac.so.2";
inline constexpr const char *kPluginEnvironment = "ZEVOFLAC_PLUGIN";

// The plugin the user chose: the path given with --plugin, or else through
// ZEVOFLAC_PLUGIN; "" when neither names one (empty strings count as not
// given), and the tool then takes the default.
std::string chosen_plugin(const std::string &option_path, const std::string &environment_path);

// Where the dynamic linker looks for a library that the tool itself opens by
// name, in order: LD_LIBRARY_PATH, the tool's run path (with $ORIGIN put in),
// the system's library directories; as the linker reports them for the tool.
std::vector<std::string> library_search_path();

// The first file named `soname` along library_search_path(), or "" when there
// is none. The tool's run path is what makes this the right file in each
// layout: the build's lib/ in the build tree, the library directory beside
// bin/ when installed (a prefix or the Debian packages). The search is made
// here rather than by opening the library from the tool, because a sanitizer
// that wraps dlopen makes itself the caller whose run path counts.
std::string find_library(const std::string &soname);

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

// Loads the chosen plugin, or else libzevoflac.so.2 from where find_library
// finds it. When it is not found there the soname goes to the host as it
// stands, whose own search looks beside the host library first and asks the
// system's cache of libraries last. A chosen
// plugin that cannot be loaded is reported, never replaced by the default. A
// plugin whose entry gives no format table fails with ERR_HOST_VERSION.
PluginLoad load_plugin(const std::string &option_path);

// "cannot load the plugin PATH: REASON" for a failed load, in the loader's
// words ("PATH: cannot open shared object file: No such file or directory"),
// else "MEANING (error CODE)".
std::string plugin_failure_message(const PluginLoad &load);

}  // namespace zevoflac
