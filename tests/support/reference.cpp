/*
 * Runs the flac and metaflac tools through the shell and turns their output into samples that
 * tests can compare with. A decode first asks metaflac for the format, which decides whether flac
 * is told to write raw samples or WAV, and then unpacks either form into signed 32-bit values at
 * the declared depth. The conversions take those values to 16-bit, 8-bit or float bytes. Paths
 * must pass through the quoting function before they join a command.
 */
#include "reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fixtures {

std::string Quote(const std::string &text)
{
    // A single quote can't be escaped inside single quotes, so the string is closed, the quote
    // added and the string reopened: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

int Run(const std::string &command, std::string *out)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char chunk[65536];
    size_t n;
    // The pipe is drained even when the caller wants no output, so the command can't stall on a
    // full pipe. Output is appended to what `out` already holds.
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        if (out)
            out->append(chunk, n);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, like a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string &name)
{
    return Run("command -v " + Quote(name) + " >/dev/null 2>&1") == 0;
}

Reference ReferenceDecode(const std::string &path)
{
    Reference ref;
    std::string info;
    if (Run("metaflac --show-sample-rate --show-channels --show-bps --show-total-samples " + Quote(path), &info) != 0)
        throw std::runtime_error("metaflac failed on " + path);
    if (std::sscanf(info.c_str(), "%u %u %u %lu", &ref.rate, &ref.channels, &ref.bits,
                    reinterpret_cast<unsigned long *>(&ref.total_samples)) != 4)
        throw std::runtime_error("unexpected metaflac output for " + path);

    // flac writes raw samples only at depths 8, 16, 24 and 32; other depths
    // come as WAV, left-justified in a container of whole bytes.
    const bool raw_depth = ref.bits % 8 == 0;
    std::string out;
    // Decoding errors are the reference's business; what it writes is the reference.
    Run(std::string("flac -d -s -c ") + (raw_depth ? "--force-raw-format --endian=little --sign=signed " : "") +
            Quote(path) + " 2>/dev/null",
        &out);
    const auto *bytes = reinterpret_cast<const uint8_t *>(out.data());
    size_t begin = 0, size = out.size();
    unsigned width = (ref.bits + 7) / 8;
    if (!raw_depth) {
        auto le = [&](size_t at, unsigned n) {
            uint32_t v = 0;
            for (unsigned b = 0; b < n; b++)
                v |= uint32_t{bytes[at + b]} << (8 * b);
            return v;
        };
        // Stays zero if no data chunk is found, which gives no samples.
        size = 0;
        // Chunks start after the 12-byte RIFF header. Each has an 8-byte header and is padded to
        // an even length, so one of length 5 advances by 14.
        for (size_t at = 12; at + 8 <= out.size();) {
            const uint32_t length = le(at + 4, 4);
            // Bytes 12 and 13 of the format chunk hold the size of one frame: 6 bytes in stereo
            // means 3 per sample.
            if (std::memcmp(bytes + at, "fmt ", 4) == 0)
                width = le(at + 8 + 12, 2) / ref.channels;
            if (std::memcmp(bytes + at, "data", 4) == 0) {
                begin = at + 8;
                // The stated length is capped at the bytes received, so the loop below can't read
                // past the output.
                size = std::min<size_t>(length, out.size() - begin);
                break;
            }
            at += 8 + length + (length & 1);
        }
    }
    const unsigned justify = 8 * width - ref.bits;
    const size_t count = size / width;
    ref.samples.resize(count);
    for (size_t i = 0; i < count; i++) {
        uint32_t v = 0;
        for (unsigned b = 0; b < width; b++)
            v |= uint32_t{bytes[begin + i * width + b]} << (8 * b);
        // Sign-extend from the container's width, then drop the justification.
        const unsigned shift = 32 - 8 * width;
        // A 12-bit -1 in two bytes is FFF0: sign extension makes it -16, and shifting out the 4
        // justification bits gives -1.
        ref.samples[i] = (static_cast<int32_t>(v << shift) >> shift) >> justify;
    }
    return ref;
}

std::vector<uint8_t> As16Bit(const std::vector<int32_t> &samples, unsigned bits)
{
    std::vector<uint8_t> out(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); i++) {
        int32_t s = samples[i];
        if (bits > 16)
            s >>= bits - 16;
        else if (bits < 16)
            s = static_cast<int32_t>(static_cast<uint32_t>(s) << (16 - bits));
        const auto v = static_cast<int16_t>(s);
        std::memcpy(&out[i * 2], &v, 2);
    }
    return out;
}

std::vector<uint8_t> As8Bit(const std::vector<int32_t> &samples)
{
    std::vector<uint8_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); i++)
        out[i] = static_cast<uint8_t>(samples[i] + 128);
    return out;
}

std::vector<uint8_t> AsFloat(const std::vector<int32_t> &samples, unsigned bits)
{
    std::vector<uint8_t> out(samples.size() * 4);
    for (size_t i = 0; i < samples.size(); i++) {
        // At 16 bits, -32768 becomes -1.0 and 16384 becomes 0.5.
        const float v = std::ldexp(static_cast<float>(samples[i]), -static_cast<int>(bits - 1));
        std::memcpy(&out[i * 4], &v, 4);
    }
    return out;
}

std::string TestbenchDir()
{
    return ZEVOFLAC_TESTBENCH_DIR;
}

std::vector<std::string> TestbenchFiles()
{
    std::vector<std::string> files;
    std::error_code error;
    // With the error code, a missing directory gives an empty list where the plain constructor
    // would throw.
    for (const auto &entry : std::filesystem::directory_iterator(TestbenchDir(), error))
        if (entry.path().extension() == ".flac")
            files.push_back(entry.path().string());
    // Directory order is unspecified; sorting makes the first match in TestbenchSubject
    // repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace fixtures
