// Finding libzevoflac and loading it into the host.
#pragma once

#include <zevo.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zevoflac {

// The file hosts load the plugin from: its soname, the name that stays when
// the library's own version moves on within a major version.
inline constexpr const char *kPluginSoname = "libzevoflac.so.2";
inline constexpr const char *kPluginEnvironment = "ZEVOFLAC_PLUGIN";

// The plugin the user chose: the path given with --plugin, or else through
// ZEVOFLAC_PLUGIN; "" when neither names one (empty strings count as not
// given), and the tool then takes the default.
std::string chosen_plugin(const std::string &option_path, const std::string &environment_path);

struct LibraryCloser {
    void operator()(void *library) const;
};
// A library the tool itself opened, closed when released.
struct FoundLibrary {
    std::unique_ptr<void, LibraryCloser> handle; // null when not found
    std::string path;                            // the file found, "" when none
};

// Where the dynamic linker finds the library `soname` when the tool itself
// asks for it: along LD_LIBRARY_PATH, then the tool's run path, then the
// system's library directories. The tool's run path is what makes this the
// right file in each layout: the build's lib/ in the build tree, the library
// directory beside bin/ when installed (a prefix or the Debian packages). The
// library stays open while the result is held, so that a host opening the
// file found gets the library already loaded, not a second load of it.
FoundLibrary find_library(const char *soname);

struct PluginUnloader {
    void operator()(ZevoPlugin *plugin) const { zevo_plugin_unload(plugin); }
};
// A loaded plugin, unloaded when released; its streams must be freed first.
using PluginPtr = std::unique_ptr<ZevoPlugin, PluginUnloader>;

struct PluginLoad {
    PluginPtr plugin;             // null on failure
    std::string path;             // what was handed to the host
    int32_t error = ERR_NONE;     // the host's code on failure
};

// Loads the chosen plugin, or else libzevoflac.so.2 from where find_library
// finds it. When it is not found there the soname goes to the host as it
// stands, whose own search looks beside the host library first. A chosen
// plugin that cannot be loaded is reported, never replaced by the default. A
// plugin whose entry gives no format table fails with ERR_HOST_VERSION.
PluginLoad load_plugin(const std::string &option_path);

// "cannot load the plugin PATH: MEANING (error CODE)" for a failed load.
std::string plugin_failure_message(const PluginLoad &load);

}  // namespace zevoflac
