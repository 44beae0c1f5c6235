// Positions in a stream as the user writes them (decode --start and --end):
// a sample frame number, seconds such as "12.5s", or a clock time such as
// "1:02.5" or "1:02:03.250", which become a frame once the rate is known.
// And durations written back as clock times.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zevoflac {

class Position {
public:
    // "N" (decimal sample frames), "N[.DIGITS]s" (seconds),
    // "M:SS[.DIGITS]" or "H:MM:SS[.DIGITS]" (seconds below 60, minutes below
    // 60 after hours); nullopt for anything else, including a sign.
    static std::optional<Position> parse(const std::string &text);

    // The sample frame at `rate` Hz, rounded down, computed exactly on the
    // decimal digits given (no floating point); nullopt when it does not fit
    // in 64 bits.
    std::optional<uint64_t> frame_at(uint32_t rate) const;

    // Whether this position is at or before `other` whatever the rate: known
    // when both are frames or both times; nullopt for a frame and a time.
    std::optional<bool> not_after(const Position &other) const;

private:
    bool is_time_ = false;
    uint64_t whole_ = 0;   // frames, or whole seconds for a time
    std::string fraction_; // the digits after the point of a time
};

// `frames` at `rate` Hz as "H:MM:SS.mmm", rounded down to the millisecond;
// "" when the rate is 0.
std::string clock_time(uint64_t frames, uint32_t rate);

}  // namespace zevoflac
