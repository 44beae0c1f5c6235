// zevoflac --version
#pragma once

#include <string>

namespace zevoflac {

// Prints the host's version, then loads the plugin and prints its version and
// formats. Returns the exit status: non-zero when the plugin cannot be loaded
// or its entry answers nothing (a host of the wrong version).
int run_version(const std::string &plugin_option);

}  // namespace zevoflac
