// What an input the user names is: standard input, a URL, or a local file.
#pragma once

#include <optional>
#include <string>

namespace zevoflac {

// "-", standard input.
bool is_standard_input(const std::string &input);
// "SCHEME://...", with a scheme as URLs spell them (a letter, then letters,
// digits, "+", "-" or ".").
bool is_url(const std::string &input);
// `input` as the tool prints it: a URL's user information (a name and a
// password before "@") shown as "***", in every line, summary and report.
std::string shown_name(const std::string &input);
// The local file behind `input`: itself, or the path of a "file://" URL;
// nullopt for standard input and other URLs.
std::optional<std::string> local_path(const std::string &input);

}  // namespace zevoflac
