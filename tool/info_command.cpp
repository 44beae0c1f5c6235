/*
 * Prints what the host tells about each file, as text or JSON. For each one run_info() opens a
 * stream, make_report() gathers its facts into a FileReport, and one of the two printers writes
 * that out, so both formats draw on the same findings. A file that cannot be opened is reported on
 * standard error, and the next one is still tried.
 */
#include "info_command.hpp"

#include "error_text.hpp"
#include "stream.hpp"

#include <nlohmann/json.hpp>

#include <iostream>
#include <optional>

namespace zevoflac {

namespace {

struct FileReport {
    std::string file;
    std::optional<std::string> format; // name from the plugins' format tables
    uint32_t type = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t bits = 0;
    std::optional<uint64_t> length_bytes; // nullopt when the query failed
    // Means something only while length_bytes is empty; print_text() then gives it as the reason.
    int32_t length_error = ERR_NONE;
    std::optional<uint64_t> length_frames;
    std::optional<std::string> vendor;
    std::vector<std::string> tags;
};

FileReport make_report(const std::string &file, const Stream &stream) {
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
    // Fetched right after the failed query, before anything else is asked of the stream.
    if (!report.length_bytes) report.length_error = zevo_error();
    // A frame size of 0 would divide by zero, so the frame count then stays empty. With 4 bytes
    // per frame, 176400 bytes make 44100 frames.
    if (report.length_bytes && stream.bytes_per_frame() != 0)
        report.length_frames = *report.length_bytes / stream.bytes_per_frame();
    report.vendor = stream.vendor();
    report.tags = stream.tags();
    return report;
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T> &value) {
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
    object["vendor"] = or_null(report.vendor);
    object["tags"] = report.tags;
    // Tags and file names are bytes that need not be UTF-8: bad sequences
    // come out as U+FFFD instead of an exception.
    std::cout << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void print_text(const FileReport &report) {
    std::cout << report.file << '\n';
    // std::hex stays set on the stream, so std::dec has to follow, or the numbers after it would
    // come out in hexadecimal.
    std::cout << "  format:   " << report.format.value_or("unknown") << " (type 0x" << std::hex << report.type
              << std::dec << ")\n"
              << "  rate:     " << report.rate << " Hz\n"
              << "  channels: " << report.channels << '\n'
              << "  bits:     " << report.bits << '\n';
    // A failed query and an answer of 0 are different cases: the first has an error to show, the
    // second only means that the total is not known yet.
    if (!report.length_bytes)
        std::cout << "  length:   unavailable: " << describe_error(report.length_error) << '\n';
    else if (*report.length_bytes == 0)
        std::cout << "  length:   not known before the end of the stream\n";
    else
        std::cout << "  length:   " << *report.length_bytes << " bytes, " << report.length_frames.value_or(0)
                  << " frames\n";
    std::cout << "  vendor:   " << (report.vendor ? *report.vendor : "(none)") << '\n';
    if (report.tags.empty()) std::cout << "  tags:     (none)\n";
    for (size_t i = 0; i < report.tags.size(); ++i)
        std::cout << (i == 0 ? "  tags:     " : "            ") << report.tags[i] << '\n';
}

}  // namespace

int run_info(const std::vector<std::string> &files, bool json) {
    int status = 0;
    bool first = true;
    for (const std::string &file : files) {
        int32_t error = ERR_NONE;
        const std::optional<Stream> stream = Stream::open(file, 0, error);
        if (!stream) {
            // Standard output is buffered, so without this flush the error could appear ahead of
            // the reports on earlier files when both go to one terminal.
            std::cout << std::flush;
            std::cerr << file << ": " << describe_error(error) << std::endl;
            status = 1;
            continue;
        }
        const FileReport report = make_report(file, *stream);
        if (json) {
            print_json(report);
        } else {
            if (!first) std::cout << '\n';
            print_text(report);
        }
        // Not reached for a file that failed to open, so the blank line stands only between two
        // reports.
        first = false;
    }
    std::cout << std::flush;
    return status;
}

}  // namespace zevoflac
