// What a harness does when a property that must hold does not: say which and
// where, then abort, so that libFuzzer keeps the input and the replay test
// fails on it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                                     \
    do {                                                                                              \
        if (!(condition)) {                                                                           \
            std::fprintf(stderr, "%s:%d: property broken: %s\n  ", __FILE__, __LINE__, #condition);   \
            std::fprintf(stderr, __VA_ARGS__);                                                        \
            std::fputc('\n', stderr);                                                                 \
            std::abort();                                                                             \
        }                                                                                             \
    } while (0)
