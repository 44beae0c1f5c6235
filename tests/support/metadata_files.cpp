/*
 * Makes FLAC files with known pictures and cue sheets through the flac tool, and parses metaflac's
 * listing of them into structures. Encoding starts from one fixed signal, stored as a raw file in
 * the caller's directory, with picture and other options spliced into the command line. Picture
 * bytes are computed from the plan, so the same plan gives the same data for the option, for the
 * base64 comment and for a later comparison. Reading back goes through an ordered list of key and
 * value pairs, because metaflac repeats keys whose meaning depends on what came before.
 */
#include "metadata_files.h"

#include "reference.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fixtures {

// Times are minutes:seconds:frames with 75 frames to the second, so 588 samples each at 44.1 kHz.
// Track 2's INDEX 00 at 00:01:50 is (75 + 50) * 588 = sample 73500, its INDEX 01 is 88200, and
// track 3 starts at 312 * 588 = 183456, inside the 264600 frames of audio. The first line ends in
// CR LF, the others in LF alone.
const char kDiscCue[] = "REM GENRE Test\r\n"
                        "CATALOG 1234567890123\n"
                        "PERFORMER \"The Band\"\n"
                        "TITLE \"The Disc\"\n"
                        "FILE \"disc.wav\" WAVE\n"
                        "  TRACK 01 AUDIO\n"
                        "    TITLE \"First\"\n"
                        "    PERFORMER \"Soloist\"\n"
                        "    ISRC ABCDE1234567\n"
                        "    INDEX 01 00:00:00\n"
                        "  TRACK 02 AUDIO\n"
                        "    TITLE \"Second\"\n"
                        "    FLAGS PRE DCP\n"
                        "    INDEX 00 00:01:50\n"
                        "    INDEX 01 00:02:00\n"
                        "    INDEX 02 00:02:30\n"
                        "  TRACK 03 AUDIO\n"
                        "    TITLE \"Third\"\n"
                        "    INDEX 01 00:04:12\n";

const Bytes &DiscSamples()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls cost nothing.
    static const Bytes samples = [] {
        const std::vector<int32_t> signal = Signal(static_cast<unsigned>(kDiscFrames), 2, 16, 77);
        Bytes out;
        out.reserve(signal.size() * 2);
        for (int32_t s : signal) {
            // Low byte first, to match the --endian=little that FlacFile passes: -2 becomes FE FF.
            out.push_back(static_cast<uint8_t>(s & 0xFF));
            out.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
        return out;
    }();
    return samples;
}

std::string FlacFile(const std::string &dir, const std::string &name, const std::string &options)
{
    const std::string raw = dir + "/disc.raw";
    // The raw file is written once per directory and reused by later calls, so nothing else there
    // may be called disc.raw.
    if (!std::ifstream(raw))
        WriteFile(raw, DiscSamples());
    const std::string path = dir + "/" + name;
    // Raw input has no header, so the format has to be spelled out here and must agree with
    // DiscSamples. The options go in unquoted, which lets them hold several arguments; values with
    // special characters must come quoted, as PictureOption returns them. Standard error is merged
    // into the output so that the exception can show flac's message.
    const std::string command = "flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                                "--sample-rate=44100 " +
                                options + " -o " + Quote(path) + " " + Quote(raw) + " 2>&1";
    std::string out;
    if (Run(command, &out) != 0)
        throw std::runtime_error("flac failed: " + command + "\n" + out);
    return path;
}

Bytes PictureData(const PicturePlan &plan)
{
    Bytes data(plan.bytes);
    // A xorshift generator stays at zero once it is zero, so the lowest bit is forced on. Seeds 4
    // and 5 therefore give the same bytes.
    uint32_t x = plan.seed | 1;
    for (uint8_t &b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return data;
}

std::string PictureOption(const std::string &dir, const PicturePlan &plan)
{
    // The name depends on the seed alone, and flac reads the file later, when the command runs.
    // Plans used together in one directory need different seeds, or the last one written replaces
    // the others' data.
    const std::string file = dir + "/picture-" + std::to_string(plan.seed) + ".bin";
    WriteFile(file, PictureData(plan));
    std::string dims = std::to_string(plan.width) + "x" + std::to_string(plan.height) + "x" + std::to_string(plan.depth);
    if (plan.colors)
        dims += "/" + std::to_string(plan.colors);
    // The fields are separated by '|', which the shell would take for a pipe, so the whole
    // specification is quoted. A plan of 640 by 480 at depth 24 gives 640x480x24, with /COLORS
    // added when that count is not zero.
    return "--picture=" + Quote(std::to_string(plan.type) + "|" + plan.mime + "|" + plan.description + "|" + dims +
                                "|" + file);
}

namespace {

void Be32(Bytes &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits, with missing
// bytes counted as zero and marked by '='. The single byte 0x4D gives digits 19 and 16, so "TQ==";
// empty input gives an empty string.
std::string Base64(const Bytes &bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = uint32_t{bytes[i]} << 16 | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0u) |
                           (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0u);
        out += table[n >> 18];
        out += table[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? table[n & 63] : '=';
    }
    return out;
}

// "  key: value" lines of metaflac's listing, in order.
std::vector<std::pair<std::string, std::string>> Fields(const std::string &listing)
{
    // A vector, not a map, since keys such as "offset" and "type" occur repeatedly and the callers
    // rely on their order.
    std::vector<std::pair<std::string, std::string>> fields;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        // Splitting at the first colon leaves later colons in the value, and just one space after
        // it is dropped, so a description keeps its own leading spaces.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            fields.emplace_back(line.substr(first), ""); // "track[0]", "index[1]"
            continue;
        }
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ')
            value.erase(0, 1);
        fields.emplace_back(line.substr(first, colon - first), value);
    }
    return fields;
}

uint64_t Number(const std::string &text)
{
    // Conversion stops at the first character that is no digit, so "3 (text)" gives 3. Text with
    // no number at its start throws.
    return std::stoull(text);
}

} // namespace

std::string PictureComment(const PicturePlan &plan)
{
    // Each text and the data follow their own 32-bit length, and the colour count is written even
    // when zero. The eight numbers take 32 bytes: with MIME type "image/png", no description and
    // 100 data bytes the body is 141 bytes, or 188 characters in base64.
    Bytes body;
    Be32(body, plan.type);
    Be32(body, static_cast<uint32_t>(plan.mime.size()));
    body.insert(body.end(), plan.mime.begin(), plan.mime.end());
    Be32(body, static_cast<uint32_t>(plan.description.size()));
    body.insert(body.end(), plan.description.begin(), plan.description.end());
    for (uint32_t v : {plan.width, plan.height, plan.depth, plan.colors})
        Be32(body, v);
    const Bytes data = PictureData(plan);
    Be32(body, static_cast<uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    return Base64(body);
}

std::vector<ListedPicture> MetaflacPictures(const std::string &path)
{
    std::string listing, numbers;
    if (Run("metaflac --list --block-type=PICTURE " + Quote(path), &listing) != 0)
        throw std::runtime_error("metaflac --list failed on " + path);
    std::vector<ListedPicture> pictures;
    std::vector<std::string> blocks;
    for (const auto &[key, value] : Fields(listing)) {
        if (key == "METADATA block #" || key.rfind("METADATA block", 0) == 0)
            continue;
        // Two lines per block have the key "type". The block's own names PICTURE and opens a new
        // entry; the next one falls through to the picture type below.
        if (key == "type" && value.find("PICTURE") != std::string::npos) {
            pictures.emplace_back();
            continue;
        }
        if (pictures.empty())
            continue;
        ListedPicture &p = pictures.back();
        if (key == "type")
            p.type = static_cast<unsigned>(Number(value));
        else if (key == "MIME type")
            p.mime = value;
        else if (key == "description")
            p.description = value;
        else if (key == "width")
            p.width = static_cast<unsigned>(Number(value));
        else if (key == "height")
            p.height = static_cast<unsigned>(Number(value));
        else if (key == "depth")
            p.depth = static_cast<unsigned>(Number(value));
        else if (key == "colors")
            p.colors = static_cast<unsigned>(Number(value));
        else if (key == "data length")
            p.data_length = Number(value);
    }
    // The block numbers, for exporting each picture's data.
    std::istringstream in(listing);
    std::string line;
    size_t n = 0;
    while (std::getline(in, line)) {
        if (line.rfind("METADATA block #", 0) != 0)
            continue;
        const std::string number = line.substr(std::strlen("METADATA block #"));
        // Each export overwrites this one file, so it must be read back before the next turn.
        const std::string out = TempDir() + "/exported.bin";
        if (Run("metaflac --block-number=" + number + " --export-picture-to=" + Quote(out) + " " + Quote(path)) != 0)
            throw std::runtime_error("metaflac --export-picture-to failed on " + path);
        // Both passes follow the listing's order, so the nth block header belongs to the nth
        // picture. at() throws if there are more headers than parsed pictures.
        pictures.at(n++).data = ReadFile(out);
    }
    return pictures;
}

std::optional<ListedCueSheet> MetaflacCueSheet(const std::string &path)
{
    std::string listing;
    if (Run("metaflac --list --block-type=CUESHEET " + Quote(path), &listing) != 0)
        throw std::runtime_error("metaflac --list failed on " + path);
    if (listing.empty())
        return std::nullopt;
    ListedCueSheet sheet;
    // Position decides what a repeated key means: after a "track[" line, "offset" and "number"
    // belong to the track until an "index[" line appears, and then to the latest index. The test
    // for an empty track list must stay ahead of the branches that use back(), since the block's
    // own "type" line comes before the first track.
    for (const auto &[key, value] : Fields(listing)) {
        if (key == "media catalog number")
            sheet.catalog = value;
        else if (key == "lead-in")
            sheet.lead_in = Number(value);
        else if (key == "is CD")
            sheet.is_cd = value == "true";
        else if (key.rfind("track[", 0) == 0)
            sheet.tracks.emplace_back();
        else if (key.rfind("index[", 0) == 0)
            sheet.tracks.back().indices.emplace_back();
        else if (sheet.tracks.empty())
            continue;
        else if (key == "offset" && sheet.tracks.back().indices.empty())
            sheet.tracks.back().offset = Number(value);
        else if (key == "offset")
            sheet.tracks.back().indices.back().offset = Number(value);
        else if (key == "number" && sheet.tracks.back().indices.empty())
            sheet.tracks.back().number = static_cast<unsigned>(Number(value));
        else if (key == "number")
            sheet.tracks.back().indices.back().number = static_cast<unsigned>(Number(value));
        else if (key == "ISRC")
            sheet.tracks.back().isrc = value;
        else if (key == "type")
            sheet.tracks.back().audio = value == "AUDIO";
        else if (key == "pre-emphasis")
            sheet.tracks.back().pre_emphasis = value == "true";
    }
    return sheet;
}

} // namespace fixtures
