// What a callgrind output file says: the instructions of the whole run and
// the share of each shared object (the program, the dynamic linker, each
// library) in them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bench {

struct CallgrindProfile {
    uint64_t total = 0;                     // every instruction counted; 0 when the file cannot be read
    std::map<std::string, uint64_t> objects; // instructions executed in each object's own code, by path
};

// Reads a file of callgrind's format with the one event Ir (its default).
CallgrindProfile ReadCallgrindProfile(const std::string &path);

} // namespace bench
