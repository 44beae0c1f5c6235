// How the benchmark stops when something it needs fails: a message on standard
// error and exit status 1, from every part of it alike.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

[[noreturn]] inline void Fail(const std::string &what)
{
    std::fprintf(stderr, "zevoflac_bench: %s\n", what.c_str());
    std::exit(1);
}

} // namespace bench
