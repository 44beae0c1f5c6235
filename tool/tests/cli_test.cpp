// The tool's own command line: versions, help, finding the plugin, and the
// arguments it refuses before doing any work.

#include "reference_tools.hpp"
#include "subprocess.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace zevoflac::test {
namespace {

using ::testing::HasSubstr;

// No stray plugin choice from the environment the tests run in.
const RunOptions kDefaultSearch = [] {
    RunOptions options;
    options.environment = {{"ZEVOFLAC_PLUGIN", std::nullopt}, {"ZEVO_VERSION", std::nullopt}};
    return options;
}();

TEST(Version, ReportsHostAndPluginVersionWords) {
    const RunResult run = run_tool({"--version"}, kDefaultSearch);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = split_lines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], "libzevo 2.4 (0x02040000)");
    EXPECT_EQ(lines[1].rfind("libzevoflac 2.4.2 (0x02040002) from ", 0), 0u) << lines[1];
    EXPECT_THAT(run.out, HasSubstr("0x10900  Free Lossless Audio Codec ("));
    EXPECT_THAT(run.out, HasSubstr("0x10901  Free Lossless Audio Codec (Ogg) ("));
    EXPECT_EQ(run.err, "");
}

// A host of another version makes the plugin's entry answer nothing: the
// tool says so and fails, after naming the host's version.
TEST(Version, FailsWhenTheHostIsNotVersion24) {
    RunOptions options = kDefaultSearch;
    options.environment.emplace_back("ZEVO_VERSION", "0x02030000");
    const RunResult run = run_tool({"--version"}, options);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(split_lines(run.out).at(0), "libzevo 2.3 (0x02030000)");
    EXPECT_THAT(run.err, HasSubstr("the host library is not version 2.4 (error 43)"));
    // The tool's search opens the plugin before the host does: one load of
    // it, so its load-time message comes once.
    const std::string message = "ZEVOFLAC: Incorrect ZEVO version (2.4 is required)\n";
    const size_t first = run.err.find(message);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(message, first + 1), std::string::npos) << run.err;
}

TEST(Help, ListsTheCommands) {
    const RunResult run = run_tool({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("info"));
    EXPECT_THAT(run.out, HasSubstr("decode"));
    EXPECT_THAT(run.out, HasSubstr("test"));
    EXPECT_THAT(run.out, HasSubstr("--plugin"));
    const RunResult decode = run_tool({"decode", "--help"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_THAT(decode.out, HasSubstr("--format"));
    EXPECT_THAT(decode.out, HasSubstr("--force"));
}

// Which plugin the tool loads: --plugin before ZEVOFLAC_PLUGIN before the
// plugin's soname, found through the tool's run path (in the build tree, the
// build's lib/), and an explicit choice is never silently replaced.
struct PluginChoice {
    const char *name;
    std::optional<std::string> option;
    std::optional<std::string> environment;
    bool loads;
    const char *loaded_from; // substring of the version line, or of the error
};
void PrintTo(const PluginChoice &c, std::ostream *os) { *os << c.name; }

class PluginSearch : public ::testing::TestWithParam<PluginChoice> {};

TEST_P(PluginSearch, LoadsTheChosenLibrary) {
    const PluginChoice &choice = GetParam();
    RunOptions options = kDefaultSearch;
    options.environment.emplace_back("ZEVOFLAC_PLUGIN", choice.environment);
    std::vector<std::string> args{"--version"};
    if (choice.option) args.insert(args.end(), {"--plugin", *choice.option});
    const RunResult run = run_tool(args, options);
    if (choice.loads) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr(choice.loaded_from));
    } else {
        EXPECT_NE(run.status, 0);
        EXPECT_THAT(run.err, HasSubstr(choice.loaded_from));
        EXPECT_THAT(run.err, ::testing::StartsWith("zevoflac: "));
        EXPECT_THAT(run.err, ::testing::Not(HasSubstr("(error "))) << "the loader's reason, not the host's code";
    }
}

const std::string kPlugin = ZEVOFLAC_PLUGIN_PATH;
const std::string kBySoname =
    "from " + (std::filesystem::path(kPlugin).parent_path() / "libzevoflac.so.2").lexically_normal().string() + "\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginSearch,
    ::testing::Values(
        PluginChoice{"BySonameThroughTheRunPath", std::nullopt, std::nullopt, true, kBySoname.c_str()},
        PluginChoice{"FromTheOption", kPlugin, std::nullopt, true, kPlugin.c_str()},
        PluginChoice{"FromTheEnvironment", std::nullopt, kPlugin, true, kPlugin.c_str()},
        PluginChoice{"OptionBeforeEnvironment", kPlugin, "/nonexistent/libzevoflac.so", true, kPlugin.c_str()},
        PluginChoice{"MissingOption", "/nonexistent/libzevoflac.so", kPlugin, false,
                     "cannot load the plugin /nonexistent/libzevoflac.so: cannot open shared object file: No such "
                     "file or directory"},
        PluginChoice{"MissingEnvironment", std::nullopt, "/nonexistent/libzevoflac.so", false,
                     "cannot load the plugin /nonexistent/libzevoflac.so"},
        // The loader's own reason, not the host's error number.
        PluginChoice{"NotAPlugin", "/etc/hostname", std::nullopt, false, "cannot load the plugin /etc/hostname: "},
        PluginChoice{"NotALibrary", "/etc", std::nullopt, false, "cannot load the plugin /etc: "}),
    [](const ::testing::TestParamInfo<PluginChoice> &param) { return std::string(param.param.name); });

// A command that needs the plugin fails without it, before touching files.
TEST(PluginSearch, CommandsFailWithoutThePlugin) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--plugin", "/nonexistent.so", "info", sample_path("sample.flac")},
          std::vector<std::string>{"decode", "--plugin", "/nonexistent.so", sample_path("sample.flac"), "-o", "-"}}) {
        const RunResult run = run_tool(args);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr("cannot load the plugin /nonexistent.so"));
    }
}

// Command lines that cannot be used exit with 2, before any work: nothing is
// written, and standard error says why.
TEST(Arguments, RefusesUnusableCommandLinesWithStatus2) {
    TempDir dir;
    const std::string out = dir.file("out.wav");
    const std::string in = sample_path("sample.flac");
    const std::vector<std::vector<std::string>> cases = {
        {},                                          // no command
        {"info"},                                    // no file
        {"test"},                                    // no file
        {"decode"},                                  // no input
        {"decode", in, "-o", out, "--start", "x"},   // not a position
        {"decode", in, "-o", out, "--start", "-5"},  // negative
        {"decode", in, "-o", out, "--start", "1.5"}, // a time needs its unit
        {"decode", in, "-o", out, "--start", "1:60"},
        {"decode", in, "-o", out, "--end", "1:2:3:4"},
        {"decode", in, "-o", out, "--frames", "abc"},
        {"decode", in, "-o", out, "--frames", "-3"},
        {"decode", in, "-o", out, "--frames", "1.5"},
        {"decode", in, "-o", out, "--frames", "10", "--end", "20"},
        {"decode", in, "-o", out, "--format", "s8"},
        {"decode", in, "-o", out, "--format", "s16", "--float"},
        {"decode", in, in, "-o", out},               // -o with two inputs
        {"decode", "-", "-", "-o", out},             // standard input twice
        {"test", "-", "-"},
        {"decode", in, "-o", out, "--no-such-option"},
        {"transcode", in},
        {"decode", in, "-o", out, "--start", "5s", "--end", "4s"}, // an end before the start
        {"decode", in, "-o", out, "--start", "100", "--end", "100"},
        {"decode", in, "-o", out, "--end", "--5"},
        {"test", in, "--strict"},                    // decode's option only
    };
    for (const auto &args : cases) {
        std::string joined;
        for (const std::string &arg : args) joined += " " + arg;
        SCOPED_TRACE("zevoflac" + joined);
        const RunResult run = run_tool(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err, ::testing::StartsWith("zevoflac: "));
        EXPECT_THAT(run.err, HasSubstr("\nRun with --help for more information.\n"));
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Every failure of the work itself exits with 1.
TEST(Arguments, FailuresExitWith1) {
    TempDir dir;
    const std::string text = dir.file("notes.flac");
    write_file(text, "These are notes, not audio.\n");
    const std::string missing = dir.file("missing.flac");
    const std::string existing = dir.file("existing.wav");
    write_file(existing, "");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"info", missing}, missing + ": No such file or directory\n"},
        {{"info", text}, text + ": not a FLAC or Ogg FLAC stream (error 41)\n"},
        {{"test", missing}, missing + ": No such file or directory\n"},
        {{"decode", missing, "-o", dir.file("a.wav")}, missing + ": No such file or directory\n"},
        {{"decode", text, "-o", dir.file("b.wav")}, text + ": not a FLAC or Ogg FLAC stream (error 41)\n"},
        {{"decode", sample_path("sample.flac"), "-o", existing},
         sample_path("sample.flac") + ": " + existing + " exists already; -f (--force) writes over it\n"},
    };
    for (const auto &[args, message] : cases) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        const RunResult run = run_tool(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, message);
        EXPECT_EQ(run.out, "");
    }
    // Only the files made here: no output, no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), {}), 2);
}

}  // namespace
}  // namespace zevoflac::test
