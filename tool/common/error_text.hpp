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

// Why the calling thread's last source open failed, as the host says it
// ("HTTP 404 Not Found", "Couldn't connect to server", ...), without the
// name `input` that the host puts first and the tool's message already
// carries; describe_error(code) when the host gives no cause.
std::string open_failure_cause(const std::string &input, int32_t code);

}  // namespace zevoflac
