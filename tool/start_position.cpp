#include "start_position.hpp"

#include <limits>

namespace zevoflac {

namespace {

bool all_digits(const std::string &text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<uint64_t> parse_u64(const std::string &text) {
    if (text.empty() || !all_digits(text)) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<uint64_t>(c - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<StartPosition> StartPosition::parse(const std::string &text) {
    StartPosition position;
    if (!text.empty() && text.back() == 's') {
        const std::string number = text.substr(0, text.size() - 1);
        const auto point = number.find('.');
        const std::string whole = number.substr(0, point);
        position.is_time_ = true;
        position.fraction_ = point == std::string::npos ? "" : number.substr(point + 1);
        // "5.s" and ".5s" read as 5 and 0.5 seconds; "s" and ".s" are no number.
        if (!all_digits(position.fraction_) || (whole.empty() && position.fraction_.empty()))
            return std::nullopt;
        if (!whole.empty()) {
            const auto seconds = parse_u64(whole);
            if (!seconds) return std::nullopt;
            position.whole_ = *seconds;
        }
        return position;
    }
    const auto frames = parse_u64(text);
    if (!frames) return std::nullopt;
    position.whole_ = *frames;
    return position;
}

std::optional<uint64_t> StartPosition::frame_at(uint32_t rate) const {
    if (!is_time_) return whole_;
    if (rate != 0 && whole_ > std::numeric_limits<uint64_t>::max() / rate) return std::nullopt;
    const uint64_t whole_frames = whole_ * rate;
    // floor(0.DIGITS x rate): multiply the digit string by the rate from its
    // last digit on; what carries out past the first digit is the integer part.
    // Dropping each step's last decimal digit does not change the floor.
    uint64_t carry = 0;
    for (auto digit = fraction_.rbegin(); digit != fraction_.rend(); ++digit)
        carry = (static_cast<uint64_t>(*digit - '0') * rate + carry) / 10;
    if (whole_frames > std::numeric_limits<uint64_t>::max() - carry) return std::nullopt;
    return whole_frames + carry;
}

}  // namespace zevoflac
