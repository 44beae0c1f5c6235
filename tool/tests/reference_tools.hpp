// What the reference tools, flac and metaflac, say about a file, and small
// file helpers for the tool's tests.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zevoflac::test {

// metaflac's view of a native FLAC file.
struct MetaflacFacts {
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    uint64_t total_samples = 0;
    std::string vendor;            // "" when there is none
    std::vector<std::string> tags; // one per line of --export-tags-to=-
};
MetaflacFacts metaflac_facts(const std::string &path);
// metaflac --show-md5sum: 32 hexadecimal digits, or null (JSON) when unset.
nlohmann::ordered_json metaflac_md5(const std::string &path);

// The samples of a native or Ogg FLAC file as `flac -d --force-raw-format
// --endian=little --sign=signed` writes them. Kept once made, since several
// tests compare against the same file.
const std::string &flac_reference(const std::string &path);

// Every file of the decoder testbench that is present, sorted; empty when the
// testbench is not there.
std::vector<std::string> testbench_files();
std::string testbench_file(const std::string &name_prefix);

std::string sample_path(const std::string &name);

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &data);

// A fresh directory, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir();
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Little-endian sample values from raw bytes.
std::vector<int16_t> le16_samples(const std::string &bytes);
// The float samples the plugin should deliver for 16-bit `reference` bytes:
// each s x 2^-15, exact in single precision.
std::vector<float> scaled_floats(const std::string &reference);
// Native-endian floats from raw stream bytes.
std::vector<float> native_floats(const std::string &bytes);

// Equal sizes and equal values, bit for bit; on failure it names the first
// difference instead of printing a million samples.
template <typename Sample>
::testing::AssertionResult same_samples(const std::vector<Sample> &actual, const std::vector<Sample> &expected) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " samples where " << expected.size()
                                             << " were expected";
    for (size_t i = 0; i < actual.size(); ++i)
        if (std::memcmp(&actual[i], &expected[i], sizeof(Sample)) != 0)
            return ::testing::AssertionFailure() << "sample " << i << " is " << +actual[i] << ", expected "
                                                 << +expected[i];
    return ::testing::AssertionSuccess();
}

// The same for byte strings.
::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected);

}  // namespace zevoflac::test
