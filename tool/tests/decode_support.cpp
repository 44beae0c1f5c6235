/*
 * Makes FLAC inputs, runs the tool on them and reduces what it wrote to plain samples that tests
 * can compare. A test usually encodes a source into its temporary directory, gets reference
 * samples from the flac program, decodes the same input onto one target, and passes the result
 * with that same target to the sample extraction. The target decides the command line, where the
 * output is collected and whether a WAV header is parsed. Failures of the flac program throw,
 * while the tool's own status and messages are handed back for the test to judge.
 */
#include "decode_support.hpp"

#include <filesystem>
#include <stdexcept>

namespace zevoflac::test {

namespace fs = std::filesystem;

bool have_flac() { return find_program("flac").has_value(); }

// ---- Fixtures ------------------------------------------------------------------

std::string encode(const TempDir &dir, const std::string &name, const Source &source) {
    fixtures::Encoding encoding;
    encoding.rate = source.rate;
    encoding.channels = source.channels;
    encoding.bits = source.bits;
    encoding.blocksize = 1152;
    encoding.ogg = source.ogg;
    encoding.total_samples = source.total;
    const fixtures::Bytes bytes =
        fixtures::Encode(fixtures::Signal(source.frames, source.channels, source.bits), encoding);
    const std::string path = dir.file(name + (source.ogg ? ".oga" : ".flac"));
    write_file(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// flac -d's WAV of `path` (native FLAC).
std::string flac_wav_bytes(const std::string &path) {
    // Into a file, where flac completes the header even when STREAMINFO has
    // no total (on standard output it would leave the sizes at 0).
    TempDir dir;
    const std::string out = dir.file("flac.wav");
    const RunResult run = run_process({"flac", "-d", "-s", "-o", out, path});
    if (run.status != 0) throw std::runtime_error("flac -d " + path + ": " + run.err);
    return read_file(out);
}

WavFile flac_wav(const std::string &path) {
    WavFile wav;
    if (!read_wav(flac_wav_bytes(path), wav)) throw std::runtime_error("flac's own WAV of " + path + " does not read back");
    return wav;
}

const char *target_name(Target target) {
    switch (target) {
    case Target::WavFile: return "WavFile";
    case Target::WavPipe: return "WavPipe";
    case Target::WavSeekableStdout: return "WavSeekableStdout";
    case Target::RawFile: return "RawFile";
    case Target::RawPipe: return "RawPipe";
    }
    return "";
}
bool is_wav(Target target) { return target != Target::RawFile && target != Target::RawPipe; }

Decoded decode(const std::string &input, Target target, const TempDir &dir, std::vector<std::string> extra,
               RunOptions options, bool silent) {
    std::vector<std::string> args{"decode"};
    if (silent) args.push_back("-s");
    args.push_back(input);
    if (!is_wav(target)) args.push_back("--raw");
    args.insert(args.end(), extra.begin(), extra.end());
    const bool to_file = target == Target::WavFile || target == Target::RawFile;
    const std::string path = dir.file(to_file ? "decoded.out" : "stdout.out");
    // Both names are fixed per directory, so a second decode into the same one would otherwise
    // pick up the first one's output when the tool refuses and writes nothing.
    fs::remove(path);
    args.insert(args.end(), {"-o", to_file ? path : "-"});
    if (target == Target::WavSeekableStdout) options.stdout_path = path;
    Decoded result;
    result.output_name = to_file ? path : "standard output";
    result.run = run_tool(args, options);
    // Pipe output was captured with the run. The other targets leave a file, and if none exists
    // the bytes stay empty and the caller sees why in the run's status.
    if (target == Target::WavPipe || target == Target::RawPipe)
        result.bytes = result.run.out;
    else if (fs::exists(path))
        result.bytes = read_file(path);
    return result;
}

// The samples of an output, WAV or raw.
::testing::AssertionResult samples_of(const Decoded &decoded, Target target, std::string &data, WavFile *wav_out,
                                      bool allow_unknown_sizes) {
    if (!is_wav(target)) {
        data = decoded.bytes;
        return ::testing::AssertionSuccess();
    }
    WavFile wav;
    if (auto read = read_wav(decoded.bytes, wav, allow_unknown_sizes); !read) return read;
    data = wav.data;
    if (wav_out) *wav_out = wav;
    return ::testing::AssertionSuccess();
}

void halve_total(const std::string &path) {
    std::string bytes = read_file(path);
    // Skips the 4-byte marker and the 4-byte block header, then 13 bytes of STREAMINFO, to the
    // 36-bit total. This holds for native files only, as Ogg puts its own framing first.
    auto *p = reinterpret_cast<unsigned char *>(bytes.data()) + 8 + 13;
    uint64_t total = (uint64_t{p[0] & 0xFu} << 32) | (uint64_t{p[1]} << 24) | (uint64_t{p[2]} << 16) |
                     (uint64_t{p[3]} << 8) | p[4];
    total /= 2;
    // The upper four bits belong to the sample depth and must survive. Halving 6000 (0x1770) to
    // 3000 (0x0BB8) changes just the last two bytes.
    p[0] = static_cast<unsigned char>((p[0] & 0xF0) | ((total >> 32) & 0xF));
    for (int i = 1; i <= 4; ++i) p[i] = static_cast<unsigned char>(total >> (8 * (4 - i)));
    write_file(path, bytes);
}

}  // namespace zevoflac::test
