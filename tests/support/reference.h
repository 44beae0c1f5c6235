// Reference decodes by the `flac` command-line tool, and the conversions of
// its raw samples into the plugin's output forms, done here independently.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

// True when a program of that name is on PATH.
bool HaveProgram(const std::string &name);

// Runs a shell command; returns its exit status and fills `out` with what it
// wrote to standard output.
int Run(const std::string &command, std::string *out = nullptr);

// Quotes a path for the shell.
std::string Quote(const std::string &text);

// Decodes with `flac -d --force-raw-format --endian=little --sign=signed` and
// gives the samples as signed values, interleaved. `bits` is the depth the file
// declares (metaflac --show-bps).
struct Reference {
    unsigned rate = 0, channels = 0, bits = 0;
    uint64_t total_samples = 0;
    std::vector<int32_t> samples;
};
Reference ReferenceDecode(const std::string &path);

// The plugin's output forms, built from reference samples by the stated rules:
// 16-bit: depth 16 as is, deeper shifted right arithmetically, shallower
// shifted left; 8-bit: s + 128; float: s x 2^-(d-1) in single precision.
std::vector<uint8_t> As16Bit(const std::vector<int32_t> &samples, unsigned bits);
std::vector<uint8_t> As8Bit(const std::vector<int32_t> &samples);
std::vector<uint8_t> AsFloat(const std::vector<int32_t> &samples, unsigned bits);

// Every file of the decoder testbench that is present, sorted; empty when the
// testbench is not there.
std::vector<std::string> TestbenchFiles();
std::string TestbenchDir();

} // namespace fixtures
