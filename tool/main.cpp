// zevoflac: looks into and decodes FLAC and Ogg FLAC files through the libzevo
// host and its libzevoflac plugin, the way an application of the host would.

#include "decode_command.hpp"
#include "info_command.hpp"
#include "plugin_loader.hpp"
#include "version_command.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <iostream>

namespace {

using namespace zevoflac;

// Runs a command that needs the plugin, with the plugin loaded for as long
// as the command runs; says why and fails when it cannot be loaded.
template <typename Command>
int with_plugin(const std::string &plugin_option, Command command) {
    // A named local, so its destructor cannot run until command() has returned and its result is
    // taken as the exit status.
    const PluginLoad load = load_plugin(plugin_option);
    if (load.plugin == nullptr) {
        std::cerr << "zevoflac: " << plugin_failure_message(load) << std::endl;
        return 1;
    }
    return command();
}

// Declares the options, parses them, then dispatches. CLI11 holds references to the option
// variables below and fills them during the parse, so they must outlive it and their values count
// only afterwards.
int run(int argc, char **argv) {
    CLI::App app{"Looks into and decodes FLAC and Ogg FLAC files through libzevo and libzevoflac.", "zevoflac"};
    // Options of the tool itself may follow the command name.
    app.fallthrough();

    bool show_version = false;
    app.add_flag("--version", show_version, "Print the versions of the host library and of the plugin");
    std::string plugin_option;
    app.add_option("--plugin", plugin_option,
                   "The plugin library to load; without it $ZEVOFLAC_PLUGIN, then ../lib/libzevoflac.so "
                   "and libzevoflac.so beside the executable, then the dynamic linker's search")
        ->type_name("PATH");

    // A subcommand copies the fallthrough setting from its parent when it is created, so
    // fallthrough() has to be called before this line for "info FILE --plugin PATH" to work.
    CLI::App *info = app.add_subcommand("info", "Print the format, properties and tags of each file");
    std::vector<std::string> info_files;
    info->add_option("FILE", info_files, "FLAC or Ogg FLAC files, or file:// URLs")->required();
    bool info_json = false;
    info->add_flag("--json", info_json, "One JSON object per file, one per line");

    CLI::App *decode = app.add_subcommand("decode", "Decode a file to WAV or to the stream's raw samples");
    DecodeOptions decode_options;
    decode->add_option("INPUT", decode_options.input, "A FLAC or Ogg FLAC file, or a file:// URL")->required();
    decode->add_option("-o,--output", decode_options.output, "The file to write; - for standard output")
        ->required()
        ->type_name("OUTPUT");
    decode->add_flag("--raw", decode_options.raw,
                     "Write the samples as the stream delivers them (interleaved, native byte order) instead of WAV");
    decode->add_flag("--float", decode_options.float_samples, "Decode to 32-bit float samples");
    std::string start_text;
    decode->add_option("--start", start_text, "The first sample frame to write: a frame number, or seconds as in 12.5s")
        ->type_name("FRAME|SECONDSs")
        ->check(CLI::Validator(
            [](std::string &text) {
                // To CLI11 an empty string means the text passed and anything else is the error
                // message. The parsed position is dropped here; the text is parsed again after the
                // command line is accepted.
                return StartPosition::parse(text) ? std::string() : "not a frame number or a time such as 12.5s";
            },
            "", "START"));
    uint64_t frames = 0;
    // The check runs on the text: an unsigned conversion alone would take "-3"
    // for 2^64 - 3.
    CLI::Option *frames_option = decode->add_option("--frames", frames, "Stop after this many sample frames")
                                     ->type_name("N")
                                     ->check(CLI::Validator(
                                         [](std::string &text) {
                                             // The emptiness test is needed because all_of is true
                                             // for an empty range.
                                             const bool digits = !text.empty() &&
                                                 std::all_of(text.begin(), text.end(),
                                                             [](char c) { return c >= '0' && c <= '9'; });
                                             return digits ? std::string() : "not a number of frames";
                                         },
                                         "", "FRAMES"));

    // On a parse error, and for --help too, this macro returns from run() with the status of
    // app.exit(), so nothing below runs.
    CLI11_PARSE(app, argc, argv);

    // Tested before the subcommands, so --version wins over a command given with it. It also
    // bypasses with_plugin, whose failure path would end the run before any version was printed.
    if (show_version) return run_version(plugin_option);
    if (app.got_subcommand(info))
        return with_plugin(plugin_option, [&] { return run_info(info_files, info_json); });
    if (app.got_subcommand(decode)) {
        // The validator has already accepted this text; without --start the default in
        // decode_options stands.
        if (!start_text.empty()) decode_options.start = StartPosition::parse(start_text);
        // Asking for the count, not the value, keeps an explicit "--frames 0" distinct from no
        // limit at all.
        if (frames_option->count() != 0) decode_options.frames = frames;
        return with_plugin(plugin_option, [&] { return run_decode(decode_options); });
    }
    // No subcommand is marked as required, so a bare call parses well and ends here, with the help
    // on standard error and a failing status.
    std::cerr << app.help();
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    // Catching here guarantees that the stack is unwound, so destructors in run() and the commands
    // do their cleanup before the message is printed.
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        std::cerr << "zevoflac: " << error.what() << std::endl;
        return 1;
    }
}
