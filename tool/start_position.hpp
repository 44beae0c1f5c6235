// The argument of decode --start: a sample frame number, or a time such as
// "12.5s" that becomes a frame once the stream's rate is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zevoflac {

class StartPosition {
public:
    // "N" (decimal sample frames) or "N[.DIGITS]s" (seconds); nullopt for
    // anything else, including an empty number or a sign.
    static std::optional<StartPosition> parse(const std::string &text);

    // The sample frame at `rate` Hz, rounded down, computed exactly on the
    // decimal digits given (no floating point); nullopt when it does not fit
    // in 64 bits.
    std::optional<uint64_t> frame_at(uint32_t rate) const;

private:
    bool is_time_ = false;
    uint64_t whole_ = 0;         // frames, or whole seconds for a time
    std::string fraction_;       // the digits after the point of a time
};

}  // namespace zevoflac
