// The per-thread error code and its texts.
#include "host_internal.h"

#include <string>
#include <utility>

namespace zevo {
namespace {
thread_local int32_t t_error = ERR_NONE;

// Built on a thread's first use and empty until then; being per thread, it needs no lock.
std::string &failure_text() {
    thread_local std::string text;
    return text;
}
} // namespace

void set_open_failure(std::string text) { failure_text() = std::move(text); }
const std::string &open_failure() { return failure_text(); }

// The null pointer result converts to whatever smart pointer the opening returns, so a failing
// opener can report and leave in a single return statement.
std::nullptr_t refuse_open(int32_t code, std::string text) {
    set_error(code);
    set_open_failure(std::move(text));
    return nullptr;
}

void set_error(int32_t code) noexcept { t_error = code; }
int32_t get_error() noexcept { return t_error; }

// Writes the same variable as set_error, so a code set through the function table is what
// zevo_error then reports.
void host_set_error(int32_t code) noexcept { t_error = code; }
int32_t host_get_error() noexcept { return t_error; }

} // namespace zevo

extern "C" {

ZEVO_EXPORT int32_t zevo_error(void) { return zevo::get_error(); }

// The pointer leads into the thread's own string, so the next set_open_failure on that thread may
// invalidate it, while other threads cannot.
ZEVO_EXPORT const char *zevo_open_failure_text(void) { return zevo::open_failure().c_str(); }

// Returns string literals, which stay valid for the life of the library; the default case keeps
// the result non-null for unlisted codes.
ZEVO_EXPORT const char *zevo_error_text(int32_t code) {
    switch (code) {
    case ERR_NONE: return "no error";
    case ERR_MEMORY: return "out of memory";
    case ERR_FILE_OPEN: return "the source could not be opened";
    case ERR_HANDLE: return "invalid handle";
    case ERR_BAD_POSITION: return "invalid position";
    case ERR_ILLEGAL_PARAMETER: return "illegal parameter";
    case ERR_NOT_AVAILABLE: return "not available";
    case ERR_FILE_FORMAT: return "unrecognised file format";
    case ERR_HOST_VERSION: return "incorrect host version";
    case ERR_UNKNOWN: return "unknown error";
    default: return "unrecognised error code";
    }
}

} // extern "C"
