// What the tool says about the host's error codes.
#pragma once

#include <cstdint>
#include <string>

namespace zevoflac {

// A short meaning of a host error code, phrased for the tool's messages. The
// codes a user meets most often have the tool's own wording; the rest come
// from the host's zevo_error_text.
std::string error_meaning(int32_t code);

// "MEANING (error CODE)", the tail of every failure message of the tool.
std::string describe_error(int32_t code);

}  // namespace zevoflac
