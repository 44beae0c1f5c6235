// zevoflac picture
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zevoflac {

struct PictureOptions {
    std::string input;
    std::optional<uint32_t> index; // nullopt: the front cover, else the first
    std::string output;            // "-" for standard output
    bool force = false;            // write over an existing file
};

// Writes one picture's data as the file holds it. Returns the exit status:
// 0, or 1 when the input has no such picture, its data cannot be had (a
// source that cannot be read again), or the output would be the input or
// an existing file without `force`; the reason goes to standard error.
int run_picture(const PictureOptions &options);

}  // namespace zevoflac
