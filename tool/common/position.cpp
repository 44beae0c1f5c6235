#include "common/position.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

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

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    return parts;
}

// "WHOLE[.DIGITS]": "5." and ".5" read as 5 and 0.5; "" and "." are no number.
bool parse_decimal(const std::string &number, uint64_t &whole, std::string &fraction) {
    const auto point = number.find('.');
    const std::string whole_text = number.substr(0, point);
    fraction = point == std::string::npos ? "" : number.substr(point + 1);
    if (!all_digits(fraction) || (whole_text.empty() && fraction.empty())) return false;
    whole = 0;
    if (whole_text.empty()) return true;
    const auto value = parse_u64(whole_text);
    if (!value) return false;
    whole = *value;
    return true;
}

}  // namespace

std::optional<Position> Position::parse(const std::string &text) {
    Position position;
    if (text.find(':') != std::string::npos) {
        // Clock time: each field but the seconds is plain digits, and a field
        // after another stays below 60.
        const std::vector<std::string> fields = split(text, ':');
        if (fields.size() > 3) return std::nullopt;
        uint64_t seconds = 0;
        std::string fraction;
        if (!parse_decimal(fields.back(), seconds, fraction) || seconds >= 60 || fields.back().front() == '.')
            return std::nullopt;
        uint64_t total = 0;
        for (size_t i = 0; i + 1 < fields.size(); ++i) {
            const auto value = parse_u64(fields[i]);
            if (!value || (i > 0 && *value >= 60)) return std::nullopt;
            if (total > (std::numeric_limits<uint64_t>::max() - *value) / 60) return std::nullopt;
            total = total * 60 + *value;
        }
        if (total > (std::numeric_limits<uint64_t>::max() - seconds) / 60) return std::nullopt;
        position.is_time_ = true;
        position.whole_ = total * 60 + seconds;
        position.fraction_ = fraction;
        return position;
    }
    if (!text.empty() && text.back() == 's') {
        position.is_time_ = true;
        if (!parse_decimal(text.substr(0, text.size() - 1), position.whole_, position.fraction_))
            return std::nullopt;
        return position;
    }
    const auto frames = parse_u64(text);
    if (!frames) return std::nullopt;
    position.whole_ = *frames;
    return position;
}

std::optional<uint64_t> Position::frame_at(uint32_t rate) const {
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

std::optional<bool> Position::not_after(const Position &other) const {
    if (is_time_ != other.is_time_) return std::nullopt;
    if (whole_ != other.whole_) return whole_ < other.whole_;
    // The same whole seconds: the digits after the point, as decimals, with
    // the shorter padded with zeros.
    const size_t digits = std::max(fraction_.size(), other.fraction_.size());
    const std::string mine = fraction_ + std::string(digits - fraction_.size(), '0');
    const std::string theirs = other.fraction_ + std::string(digits - other.fraction_.size(), '0');
    return mine <= theirs;
}

std::string clock_time(uint64_t frames, uint32_t rate) {
    if (rate == 0) return "";
    const uint64_t seconds = frames / rate;
    // The remainder is below the rate, so the product stays far from overflow.
    const uint64_t milliseconds = frames % rate * 1000 / rate;
    char text[64];
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%03llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(milliseconds));
    return text;
}

}  // namespace zevoflac
