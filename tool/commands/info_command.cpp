/*
 * Describes inputs one after another: each is opened, its properties are gathered into a
 * FileReport, and that report is printed as text or as one line of JSON. make_report does the
 * querying; the printers work from the report alone, because the Input is destroyed before they
 * run. An exception while opening or querying is caught for that file, becomes an error line or
 * object and sets the exit status, and the loop goes on.
 */
#include "commands/info_command.hpp"

#include "commands/info_metadata.hpp"
#include "common/error_text.hpp"
#include "common/position.hpp"
#include "input/input_name.hpp"
#include "input/open_input.hpp"
#include "input/stream.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

namespace zevoflac {

namespace {

// length_frames and duration are set together or not at all, and only when length_bytes is set. An
// empty length_bytes with length_error at ERR_NONE means a length not known yet; with another
// code, the query failed.
struct FileReport {
    std::string file;
    std::optional<std::string> format; // name from the plugins' format tables
    uint32_t type = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    std::optional<uint64_t> length_bytes; // nullopt when the query failed or the length is unknown
    int32_t length_error = ERR_NONE;      // the query's failure, ERR_NONE when it answered
    std::optional<uint64_t> length_frames;
    std::optional<std::string> duration;
    std::optional<std::string> md5;       // STREAMINFO's, when stored and readable
    std::optional<std::string> vendor;
    std::vector<std::string> tags;
    MetadataReport metadata;              // pictures and cue sheet
};

FileReport make_report(const std::string &file, const Input &input) {
    const Stream &stream = *input.stream;
    FileReport report;
    report.file = file;
    const HostStreamInfo &info = stream.info();
    report.type = info.type;
    if (const PluginFormat *format = zevo_plugin_format(info.type); format && format->name)
        report.format = format->name;
    report.rate = info.rate;
    report.channels = info.channels;
    report.bits = info.depth;
    report.length_bytes = stream.length_bytes();
    // Fetched before any other query on the stream, so that the code belongs to this one.
    if (!report.length_bytes) report.length_error = zevo_error();
    // A failed query holds no value and so does not equal 0 here; its error code stays for
    // print_text.
    if (report.length_bytes == 0u) report.length_bytes.reset(); // not known before the end
    // Whole frames only: at 4 bytes per frame, 176402 bytes give 44100 frames, one second at 44100
    // Hz. The test for 0 guards the division.
    if (report.length_bytes && stream.bytes_per_frame() != 0) {
        report.length_frames = *report.length_bytes / stream.bytes_per_frame();
        report.duration = clock_time(*report.length_frames, info.rate);
    }
    if (input.streaminfo && input.streaminfo->has_md5()) report.md5 = hex_digest(input.streaminfo->md5);
    report.vendor = stream.vendor();
    report.tags = stream.tags();
    report.metadata = metadata_report(stream);
    return report;
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T> &value) {
    // An absent value keeps its key, as null; both branches are wrapped because the conditional
    // needs one common type.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void print_json(const FileReport &report) {
    nlohmann::ordered_json object;
    object["file"] = report.file;
    object["format"] = or_null(report.format);
    object["type"] = report.type;
    object["rate"] = report.rate;
    object["channels"] = report.channels;
    object["bits"] = report.bits;
    object["length_bytes"] = or_null(report.length_bytes);
    object["length_frames"] = or_null(report.length_frames);
    object["duration"] = or_null(report.duration);
    object["md5"] = or_null(report.md5);
    object["vendor"] = or_null(report.vendor);
    object["tags"] = report.tags;
    add_metadata_json(object, report.metadata);
    // Tags and file names are bytes that need not be UTF-8: bad sequences
    // come out as U+FFFD instead of an exception.
    std::cout << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// Twelve spaces, the width of the "tags:" label with its padding, so that later tags and continued
// lines align with the first.
constexpr const char *kTagIndent = "            ";

// A value of several lines keeps its later lines under the first, so that
// they cannot be taken for other tags or fields.
std::string indented(const std::string &tag) {
    std::string text;
    for (char c : tag) {
        text.push_back(c);
        if (c == '\n') text += kTagIndent;
    }
    return text;
}

void print_text(const FileReport &report) {
    std::cout << report.file << '\n';
    // std::hex stays in force on the stream until std::dec; without that a rate of 44100 would be
    // printed as ac44.
    std::cout << "  format:   " << report.format.value_or("unknown") << " (type 0x" << std::hex << report.type
              << std::dec << ")\n"
              << "  rate:     " << report.rate << " Hz\n"
              << "  channels: " << report.channels << '\n'
              << "  bits:     " << report.bits << '\n';
    // Tested first because a failed query leaves length_bytes empty too and would otherwise read
    // as a length not known yet.
    if (report.length_error != ERR_NONE)
        std::cout << "  length:   unavailable: " << describe_error(report.length_error) << '\n';
    else if (!report.length_bytes)
        std::cout << "  length:   not known before the end of the stream\n";
    else
        std::cout << "  length:   " << report.length_frames.value_or(0) << " frames, " << *report.length_bytes
                  << " bytes\n";
    std::cout << "  duration: " << report.duration.value_or("unknown") << '\n';
    std::cout << "  md5:      " << report.md5.value_or("(none stored)") << '\n';
    std::cout << "  vendor:   " << (report.vendor ? *report.vendor : "(none)") << '\n';
    if (report.tags.empty()) std::cout << "  tags:     (none)\n";
    for (size_t i = 0; i < report.tags.size(); ++i)
        std::cout << (i == 0 ? "  tags:     " : kTagIndent) << indented(report.tags[i]) << '\n';
    print_metadata_text(std::cout, report.metadata);
}

}  // namespace

int run_info(const std::vector<std::string> &files, bool json) {
    int status = 0;
    bool first = true;
    for (const std::string &file : files) {
        // Declared outside the try so that the Input is released before printing, and an exception
        // from printing is not taken for a failure of the file.
        std::optional<FileReport> report;
        try {
            // The plugin's default forms: 8-bit for 8-bit sources, else 16-bit.
            const Input input = open_input_with_flags(file, 0);
            report = make_report(shown_name(file), input);
        } catch (const std::exception &error) {
            status = 1;
            // A script reading the lines gets one for every input.
            if (json) {
                nlohmann::ordered_json object;
                object["file"] = shown_name(file);
                object["error"] = error.what();
                std::cout << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
                continue;
            }
            // Flushed so that reports already printed come before this error line when both
            // streams go to the same terminal.
            std::cout << std::flush;
            std::cerr << shown_name(file) << ": " << error.what() << std::endl;
            continue;
        }
        if (json) {
            print_json(*report);
        } else {
            // A blank line goes between two reports; a file that failed leaves `first` as it was,
            // so the output does not start with one.
            if (!first) std::cout << '\n';
            print_text(*report);
        }
        first = false;
    }
    std::cout << std::flush;
    return status;
}

}  // namespace zevoflac
