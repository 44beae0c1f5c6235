// zevoflac: looks into, tests and decodes FLAC and Ogg FLAC files through the
// libzevo host and its libzevoflac plugin, the way an application of the host
// would.
//
// Exit status: 0 on success, 1 for every failure, 2 for a command line that
// cannot be used, 128 + the signal after an interrupt (130 for Ctrl-C).

#include "commands/decode_command.hpp"
#include "commands/info_command.hpp"
#include "commands/picture_command.hpp"
#include "commands/test_command.hpp"
#include "commands/version_command.hpp"
#include "common/interrupt.hpp"
#include "common/plugin_loader.hpp"
#include "input/input_name.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <exception>
#include <iostream>

namespace {

using namespace zevoflac;

// Shared by parse failures and usage_error(), so a command line refused by CLI11 and one refused
// by the checks after parsing end alike.
constexpr int kUsageError = 2;

// Runs a command that needs the plugin, with the plugin loaded for as long
// as the command runs; says why and fails when it cannot be loaded.
template <typename Command>
int with_plugin(const std::string &plugin_option, Command command) {
    // Kept in a local so that it is destroyed only after command() has returned its status; the
    // plugin must not go while a stream made with it is still in use.
    const PluginLoad load = load_plugin(plugin_option);
    if (load.plugin == nullptr) {
        std::cerr << "zevoflac: " << plugin_failure_message(load) << std::endl;
        return 1;
    }
    return command();
}

// `signed_end`: a leading "-" counts back from the end, as flac --until=-N.
CLI::Validator position_check(const char *name, bool signed_end = false) {
    // CLI11 takes an empty string from a validator as acceptance and other text as the reason for
    // refusal. The argument is left unchanged, so run() finds the minus still in front when it
    // reads the text again.
    return CLI::Validator(
        [signed_end](std::string &text) {
            // One minus at most is taken off, and only where signed_end allows it: for --end,
            // -12.5s is judged as 12.5s, while --start hands the same text to Position::parse
            // whole.
            const std::string unsigned_text = signed_end && !text.empty() && text[0] == '-' ? text.substr(1) : text;
            return Position::parse(unsigned_text)
                       ? std::string()
                       : signed_end ? "not a frame number, seconds such as 12.5s or a time such as 1:02.5, "
                                      "or one of those after - to count back from the end"
                                    : "not a frame number, seconds such as 12.5s or a time such as 1:02.5";
        },
        "", name);
}

// Refuses a bad selection during the parse, so that the mistake gives status 2 before the plugin
// is loaded; run() parses the accepted text a second time to get the selection.
CLI::Validator track_check() {
    return CLI::Validator(
        [](std::string &text) {
            return parse_track_selection(text) ? std::string() : "not a track number, numbers such as 2,5, or all";
        },
        "", "TRACK");
}

// Every message about the command line starts with the program's name, as
// the tool's other messages do.
std::string usage_failure(const CLI::App *, const CLI::Error &error) {
    // Replaces CLI11's own wording through app.failure_message(). The newline at the end is part
    // of the text because CLI11 prints what it gets as it stands.
    return "zevoflac: " + std::string(error.what()) + "\nRun with --help for more information.\n";
}

// The one reading of standard input a run can have.
bool reads_standard_input_twice(const std::vector<std::string> &inputs) {
    // "-" next to a.flac counts 1 and passes, "-" given twice counts 2: the first reader would
    // leave nothing for the second.
    return std::count_if(inputs.begin(), inputs.end(), is_standard_input) > 1;
}

int usage_error(const std::string &message) {
    std::cerr << "zevoflac: " << message << "\nRun with --help for more information." << std::endl;
    return kUsageError;
}

// Declares options bound to locals, lets app.parse() fill them, checks the combinations CLI11 was
// not told about, and hands over to one command. CLI11 writes through references, so each bound
// variable has to live until the parse is done. Exceptions from the commands pass through to
// main().
int run(int argc, char **argv) {
    CLI::App app{"Looks into, tests and decodes FLAC and Ogg FLAC files through libzevo and libzevoflac.",
                 "zevoflac"};
    // Options of the tool itself may follow the command name.
    app.fallthrough();
    // Before the commands are added, which take it over.
    app.failure_message(usage_failure);

    bool show_version = false;
    app.add_flag("--version", show_version, "Print the versions of the host library and of the plugin");
    std::string plugin_option;
    app.add_option("--plugin", plugin_option,
                   "The plugin library to load; without it $ZEVOFLAC_PLUGIN, then libzevoflac.so.2 where the "
                   "dynamic linker finds it from the tool (LD_LIBRARY_PATH, the tool's run path: its own "
                   "library directory, then the system's)")
        ->type_name("PATH");

    const char *input_help = "FLAC or Ogg FLAC files, URLs (file://, http://, https://), or - for standard input";

    CLI::App *info = app.add_subcommand("info", "Print the format, properties and tags of each file");
    std::vector<std::string> info_files;
    info->add_option("FILE", info_files, input_help)->required();
    bool info_json = false;
    info->add_flag("--json", info_json,
                   "One JSON object per file, one per line; for a file that fails, one with its error");

    CLI::App *test = app.add_subcommand("test", "Decode each file and check it against its stored MD5, as flac -t");
    std::vector<std::string> test_files;
    test->add_option("FILE", test_files, input_help)->required();
    TestOptions test_options;
    test->add_flag("-s,--silent", test_options.silent, "Report only the files that fail");
    test->add_flag("--json", test_options.json,
                   "One JSON object per file (per part of a chained file) on standard output, with the damage "
                   "counts and each link's MD5, instead of the lines");
    const char *first_link_help = "At a link of another format in a chained Ogg file, stop: the links before it "
                                  "only, not the rest as a stream of its own";
    test->add_flag("--first-link", test_options.first_link, first_link_help);
    const char *jobs_help = "Files to work on at once; without it one per processor, at most one per file. "
                            "-j 1 works on one file at a time, on one thread";
    // The range keeps 0 out, so a job count that is present is at least 1. Without -j the value
    // stays empty, and run_test() then takes one job per processor.
    test->add_option("-j,--jobs", test_options.jobs, jobs_help)->type_name("N")->check(CLI::Range(1u, 65536u));
    const char *track_help = "Tracks of the cue sheet, each from its INDEX 01 to the next track's: a number, "
                             "numbers such as 2,5, or all";
    std::string test_track_text;
    test->add_option("--track", test_track_text, track_help)->type_name("N|N,M|all")->check(track_check());

    CLI::App *picture = app.add_subcommand("picture", "Write a picture the file carries (cover art) to a file");
    PictureOptions picture_options;
    picture->add_option("FILE", picture_options.input, input_help)->required();
    // The value stays empty without -i, so that run_picture() can tell picture 0 asked for from no
    // choice made.
    picture->add_option("-i,--index", picture_options.index,
                        "The picture to write, counted from 0 as info lists them; without it the front cover, "
                        "else the first")
        ->type_name("N");
    picture->add_option("-o,--output", picture_options.output, "The file to write, - for standard output")
        ->type_name("OUTPUT")
        ->required();
    picture->add_flag("-f,--force", picture_options.force, "Write over an existing output file");

    CLI::App *decode = app.add_subcommand("decode", "Decode files to WAV (or raw samples)");
    DecodeOptions decode_options;
    decode->add_option("INPUT", decode_options.inputs, input_help)->required();
    CLI::Option *output_option =
        decode->add_option("-o,--output", decode_options.output,
                           "The file to write, - for standard output; one input only. Without it each "
                           "output goes beside its input, named with .wav (or .raw)")
            ->type_name("OUTPUT");
    decode->add_flag("-f,--force", decode_options.force, "Write over an existing output file");
    decode->add_flag("-s,--silent", decode_options.silent, "No progress bar and no summary lines");
    decode->add_flag("--strict", decode_options.strict,
                     "Fail (status 1) when the audio is not known to be whole: damage met, or an MD5 mismatch in "
                     "any link; the output is kept either way");
    decode->add_flag("--json", decode_options.json,
                     "One JSON object per output, with the damage counts and each link's MD5, instead of the "
                     "summary lines: on standard output, or standard error when the audio goes there");
    decode->add_flag("--first-link", decode_options.first_link, first_link_help);
    decode->add_option("-j,--jobs", decode_options.jobs, jobs_help)->type_name("N")->check(CLI::Range(1u, 65536u));
    decode->add_flag("--raw", decode_options.raw,
                     "Write the samples alone, little-endian, as the WAV would hold them, without a header");
    // Starts as a valid name, so parse_sample_choice() has something to read when --format is left
    // out.
    std::string format_text = "own";
    CLI::Option *format_option =
        decode->add_option("--format", format_text,
                           "Samples to write: own (the source's depth, exactly; float beyond 24 bits), "
                           "s16, s24 or f32")
            ->type_name("own|s16|s24|f32")
            ->check(CLI::IsMember({"own", "s16", "s24", "f32"}));
    bool float_samples = false;
    // Without the exclusion, --format s16 --float would be accepted and --float would win, as it
    // is looked at first when the samples are chosen.
    decode->add_flag("--float", float_samples, "The same as --format f32")->excludes(format_option);
    std::string start_text;
    decode->add_option("--start", start_text, "The first sample frame to write: a frame, seconds, or a time")
        ->type_name("FRAME|SECONDSs|[H:]MM:SS.fff")
        ->check(position_check("START"));
    std::string end_text;
    CLI::Option *end_option =
        decode->add_option("--end", end_text,
                           "Stop before this sample frame: a frame, seconds, or a time; after -, counted back from "
                           "the end (as flac --until=-N)")
            ->type_name("[-]FRAME|SECONDSs|[H:]MM:SS.fff")
            ->check(position_check("END", true));
    std::string decode_track_text;
    CLI::Option *track_option = decode->add_option("--track", decode_track_text,
                                                   std::string(track_help) +
                                                       "; several go to files of their own beside the output, "
                                                       "named with the track's number and title")
                                    ->type_name("N|N,M|all")
                                    ->check(track_check());
    // A track brings its own start and end. Looking options up by name works only for ones already
    // added, so --start and --end have to be declared ahead of --track.
    track_option->excludes("--start")->excludes("--end");
    uint64_t frames = 0;
    // The check runs on the text: an unsigned conversion alone would take "-3"
    // for 2^64 - 3.
    CLI::Option *frames_option = decode->add_option("--frames", frames, "Stop after this many sample frames")
                                     ->type_name("N")
                                     ->excludes(end_option)
                                     ->check(CLI::Validator(
                                         [](std::string &text) {
                                             // Accepts 0 and 44100; refuses an empty text, -3, +3
                                             // and 1.5. The test for empty is needed because
                                             // all_of is true for an empty range. A number with
                                             // too many digits passes here and is left to CLI11's
                                             // conversion.
                                             const bool digits = !text.empty() &&
                                                 std::all_of(text.begin(), text.end(),
                                                             [](char c) { return c >= '0' && c <= '9'; });
                                             return digits ? std::string() : "not a number of frames";
                                         },
                                         "", "FRAMES"));
    frames_option->excludes(track_option);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        // --help arrives here too, as an exception whose exit code is 0: app.exit() prints the
        // help or the failure text and returns the code. CLI11's various nonzero codes are folded
        // into 2.
        const int status = app.exit(error);
        return status == 0 ? 0 : kUsageError;
    }

    // Goes ahead of the commands, so --version given with a command runs nothing else. It is not
    // wrapped in with_plugin(), so a plugin that fails to load does not end the run before
    // run_version() is called.
    if (show_version) return run_version(plugin_option);
    if (app.got_subcommand(info)) {
        // Checked ahead of with_plugin(), so that a command line that cannot work gives status 2
        // even when the plugin is missing as well.
        if (reads_standard_input_twice(info_files)) return usage_error("standard input can be read once only");
        return with_plugin(plugin_option, [&] { return run_info(info_files, info_json); });
    }
    if (app.got_subcommand(test)) {
        if (reads_standard_input_twice(test_files)) return usage_error("standard input can be read once only");
        if (!test_track_text.empty()) test_options.tracks = parse_track_selection(test_track_text);
        return with_plugin(plugin_option, [&] { return run_test(test_files, test_options); });
    }
    if (app.got_subcommand(picture))
        return with_plugin(plugin_option, [&] { return run_picture(picture_options); });
    if (app.got_subcommand(decode)) {
        // With two inputs and one output name the second result would have nowhere of its own to
        // go. count() tells that -o was given, whatever its text.
        if (output_option->count() != 0 && decode_options.inputs.size() > 1)
            return usage_error("-o takes one input only; without it each output goes beside its input");
        if (reads_standard_input_twice(decode_options.inputs))
            return usage_error("standard input can be read once only");
        // Without --float the name is read with no check on the result, which relies on
        // parse_sample_choice() knowing every name that IsMember lets through; a name added there
        // has to be added to the parser too.
        decode_options.samples = float_samples ? SampleChoice::F32 : *parse_sample_choice(format_text);
        if (!start_text.empty()) decode_options.start = Position::parse(start_text);
        if (!end_text.empty()) {
            // The sign and the amount are stored apart: --end -30s gives end_from_end true and the
            // position 30s, --end 30s gives false and the same position.
            decode_options.end_from_end = end_text[0] == '-';
            decode_options.end = Position::parse(decode_options.end_from_end ? end_text.substr(1) : end_text);
        }
        // Positions of one kind are compared here; a frame against a time
        // needs the rate, and an end from the end the length, so those wait
        // for each input.
        if (decode_options.start && decode_options.end && !decode_options.end_from_end) {
            // not_after() has three answers. Only a definite yes is refused here; an empty one
            // lets the run go on to where the rate is known.
            if (const std::optional<bool> before = decode_options.end->not_after(*decode_options.start);
                before && *before)
                return usage_error("--end " + end_text + " is not after --start " + start_text);
        }
        // The count decides, not the value: --frames 0 is a limit of no frames, which differs from
        // no limit.
        if (frames_option->count() != 0) decode_options.frames = frames;
        if (!decode_track_text.empty()) decode_options.tracks = parse_track_selection(decode_track_text);
        return with_plugin(plugin_option, [&] { return run_decode(decode_options); });
    }
    // Reached when no command was named, for instance with --plugin alone: CLI11 is not told that
    // a command is required, as --version works without one.
    return usage_error("a command is needed: info, test, decode or picture");
}

}  // namespace

// Turns what leaves run() into an exit status. Interrupted has its handler first, which keeps an
// interrupt from being reported as a failure with status 1.
int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const Interrupted &) {
        return interrupted_status();
    } catch (const std::exception &error) {
        std::cerr << "zevoflac: " << error.what() << std::endl;
        return 1;
    }
}
