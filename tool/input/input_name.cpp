/*
 * Sorts input names by their spelling alone, without touching the file system or the network;
 * shown_name() and local_path() both build on is_url().
 */
#include "input/input_name.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace zevoflac {

bool is_standard_input(const std::string &input) { return input == "-"; }

bool is_url(const std::string &input) {
    const size_t colon = input.find("://");
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(input[0])))
        return false;
    return std::all_of(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

std::string shown_name(const std::string &input) {
    if (!is_url(input)) return input;
    const size_t authority = input.find("://") + 3;
    const size_t end = std::min(input.find_first_of("/?#", authority), input.size());
    const size_t at = input.find_last_of('@', end == 0 ? 0 : end - 1);
    if (at == std::string::npos || at < authority) return input;
    return input.substr(0, authority) + "***" + input.substr(at);
}

std::optional<std::string> local_path(const std::string &input) {
    if (is_standard_input(input)) return std::nullopt;
    if (!is_url(input)) return input;
    constexpr const char *kFileScheme = "file://";
    if (input.rfind(kFileScheme, 0) == 0) return input.substr(std::strlen(kFileScheme));
    return std::nullopt;
}

}  // namespace zevoflac
