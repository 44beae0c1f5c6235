/*
 * Runs the flac and metaflac programs through run_process and turns what they print into values a
 * test can compare against, beside helpers that find, read and write files and unpack raw samples.
 * A run that exits with a nonzero status becomes a std::runtime_error naming the path.
 * flac_reference keeps decoded audio in a map shared by all threads, and le16_samples and
 * scaled_floats unpack such byte strings.
 */
#include "reference_tools.hpp"

#include "subprocess.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace zevoflac::test {

MetaflacFacts metaflac_facts(const std::string &path) {
    const RunResult shown = run_process({"metaflac", "--show-sample-rate", "--show-channels", "--show-bps",
                                         "--show-total-samples", "--show-vendor-tag", path});
    const RunResult exported = run_process({"metaflac", "--no-utf8-convert", "--export-tags-to=-", path});
    if (shown.status != 0 || exported.status != 0) throw std::runtime_error("metaflac failed on " + path);
    const std::vector<std::string> lines = split_lines(shown.out);
    if (lines.size() < 4) throw std::runtime_error("unexpected metaflac output for " + path);
    MetaflacFacts facts;
    // metaflac answers its options in the order given, one line apiece, so these indices follow
    // the argument list above; moving an option means moving its index.
    facts.rate = static_cast<uint32_t>(std::stoul(lines[0]));
    facts.channels = static_cast<uint32_t>(std::stoul(lines[1]));
    facts.bits = static_cast<uint32_t>(std::stoul(lines[2]));
    facts.total_samples = std::stoull(lines[3]);
    // Without a VORBIS_COMMENT block metaflac prints no vendor line at all.
    facts.vendor = lines.size() > 4 ? lines[4] : "";
    facts.tags = split_lines(exported.out);
    return facts;
}

nlohmann::ordered_json metaflac_md5(const std::string &path) {
    const RunResult run = run_process({"metaflac", "--show-md5sum", path});
    if (run.status != 0) throw std::runtime_error("metaflac could not read " + path + ": " + run.err);
    const std::string md5 = run.out.substr(0, run.out.find('\n'));
    if (md5 == std::string(32, '0')) return nullptr;
    return md5;
}

const std::string &flac_reference(const std::string &path) {
    static std::mutex mutex;
    static std::map<std::string, std::string> decoded;
    // Held through the decode, so two threads asking for one file run flac once; a request for
    // another path waits too.
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto found = decoded.find(path); found != decoded.end()) return found->second;
    const RunResult run = run_process(
        {"flac", "-d", "-s", "--force-raw-format", "--endian=little", "--sign=signed", "-o", "-", path});
    if (run.status != 0 || run.out.empty()) throw std::runtime_error("flac could not decode " + path + ": " + run.err);
    // Map nodes do not move, so references handed out earlier stay valid as entries are added;
    // none is erased.
    return decoded.emplace(path, run.out).first->second;
}

std::vector<std::string> testbench_files() {
    std::vector<std::string> files;
    std::error_code error;
    // With the error code, a missing directory gives an empty loop instead of an exception.
    for (const auto &entry : std::filesystem::directory_iterator(ZEVOFLAC_TESTBENCH_DIR, error))
        if (entry.path().extension() == ".flac") files.push_back(entry.path().string());
    // Directory order is unspecified; sorting also fixes which file testbench_file finds first.
    std::sort(files.begin(), files.end());
    return files;
}

std::string testbench_file(const std::string &name_prefix) {
    for (const std::string &file : testbench_files())
        if (std::filesystem::path(file).filename().string().rfind(name_prefix, 0) == 0) return file;
    return "";
}

std::string sample_path(const std::string &name) { return (std::filesystem::path(ZEVOFLAC_SAMPLES_DIR) / name).string(); }

std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::filesystem::path &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
    const char *tmpdir = std::getenv("TMPDIR");
    std::string pattern =
        (std::filesystem::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / "zevoflac-tool-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so the string must be writable and holds the real
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code overload does not throw on a failed removal, which in a destructor would end
    // the program.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::vector<int16_t> le16_samples(const std::string &bytes) {
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Without the step through unsigned char, a low byte from 0x80 up could sign-extend over
        // the high one: bytes 80 01 would give 0xFF80, not 0x0180 = 384.
        const auto low = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]));
        const auto high = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i + 1]));
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    }
    return samples;
}

std::vector<float> scaled_floats(const std::string &reference) {
    std::vector<float> floats;
    for (int16_t sample : le16_samples(reference)) floats.push_back(std::ldexp(static_cast<float>(sample), -15));
    return floats;
}

std::vector<float> native_floats(const std::string &bytes) {
    std::vector<float> floats(bytes.size() / sizeof(float));
    std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

::testing::AssertionResult same_bytes(const std::string &actual, const std::string &expected) {
    // As unsigned char, a differing byte is reported as 0 to 255 rather than as a negative number.
    const std::vector<unsigned char> a(actual.begin(), actual.end());
    const std::vector<unsigned char> b(expected.begin(), expected.end());
    return same_samples(a, b);
}

}  // namespace zevoflac::test
