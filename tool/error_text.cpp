/*
 * Puts host error codes into words: a few codes have fixed wording here, the host's own text
 * covers the rest, and describe_error() appends the number to either.
 */
#include "error_text.hpp"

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

}  // namespace zevoflac
