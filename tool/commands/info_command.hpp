// zevoflac info
#pragma once

#include <string>
#include <vector>

namespace zevoflac {

// Reports each file's format, properties and tags on standard output, as text
// or as one JSON object per line. A file the plugin refuses gets one line on
// standard error (with `json`, an object with an "error" member in its place
// on standard output) and the others are still reported. Needs the plugin loaded.
// Returns the exit status: non-zero when any file failed.
int run_info(const std::vector<std::string> &files, bool json);

}  // namespace zevoflac
