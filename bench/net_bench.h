// The loopback part of zevoflac_bench: a file decoded over http from a server
// on 127.0.0.1 at full speed, against the same file opened locally.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Prints the header of the loopback table.
void PrintLoopbackHeader();
// Measures one file, best of `repeat` rounds, and prints its two rows.
// `output_bytes` is what a decode to 16-bit output must deliver.
void LoopbackBench(const std::string &name, const std::vector<uint8_t> &image, uint64_t output_bytes,
                   unsigned repeat);
