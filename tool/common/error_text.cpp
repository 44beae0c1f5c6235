/*
 * Turns host error codes into message text: describe_error adds the number to error_meaning, and
 * open_failure_cause falls back on it when the host reports no cause.
 */
#include "common/error_text.hpp"

#include <zevo.h>

namespace zevoflac {

std::string error_meaning(int32_t code) {
    switch (code) {
    case ERR_UNRECOGNISED_FORMAT: return "not a FLAC or Ogg FLAC stream";
    case ERR_FILE_OPEN: return "cannot open the file";
    case ERR_HOST_VERSION: return "the host library is not version 2.4";
    case ERR_MEMORY: return "out of memory";
    default: return zevo_error_text(code);
    }
}

std::string describe_error(int32_t code) {
    return error_meaning(code) + " (error " + std::to_string(code) + ")";
}

std::string open_failure_cause(const std::string &input, int32_t code) {
    std::string cause = zevo_open_failure_text();
    if (cause.empty()) return describe_error(code);
    const std::string named = input + ": ";
    // The size check keeps a cause that is only the name and colon, which would otherwise become
    // empty.
    if (cause.compare(0, named.size(), named) == 0 && cause.size() > named.size()) cause.erase(0, named.size());
    return cause;
}

}  // namespace zevoflac
