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

std::optional<std::string> local_path(const std::string &input) {
    if (is_standard_input(input)) return std::nullopt;
    if (!is_url(input)) return input;
    constexpr const char *kFileScheme = "file://";
    if (input.rfind(kFileScheme, 0) == 0) return input.substr(std::strlen(kFileScheme));
    return std::nullopt;
}

}  // namespace zevoflac
