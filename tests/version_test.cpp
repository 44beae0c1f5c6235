// The plugin's load-time check of the host version, seen from outside: every
// version is its own process (tests/programs/version_probe.cpp), started with
// ZEVO_VERSION in its environment, and its standard output and standard error
// are looked at separately.
#include "fixtures.h"
#include "reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace {

// Compared with the whole of standard error, newline included, so a second printing or any other
// text there fails the test too.
const char kRefusal[] = "ZEVOFLAC: Incorrect ZEVO version (2.4 is required)\n";

// One finished run of the probe. A key that was never printed is missing from both maps, so at()
// on it throws and fails the test instead of comparing an empty value.
struct ProbeRun {
    int status = -1;
    std::string out, err;
    std::map<std::string, std::string> values; // the last value printed for each key
    std::map<std::string, int> counts;         // how often each key was printed
};

// The input is encoded on the first call only; later runs in this process are given the same path.
std::string FixturePath()
{
    static const std::string path = [] {
        const std::string p = fixtures::TempDir() + "/probe.flac";
        fixtures::Encoding e;
        e.comments = {"TITLE=probe"};
        fixtures::WriteFile(p, fixtures::Encode(fixtures::Signal(8192, 2, 16), e));
        return p;
    }();
    return path;
}

// Goes through the shell, which sets ZEVO_VERSION for the probe alone and sends its two outputs to
// separate files. The version is part of the file names, as in out-0x02040000, so runs for
// different versions do not overwrite each other's output.
ProbeRun RunProbe(uint32_t version)
{
    static const std::string dir = fixtures::TempDir();
    // "0x", eight digits and the closing NUL take 11 bytes.
    char word[16];
    std::snprintf(word, sizeof word, "0x%08X", version);
    const std::string out = dir + "/out-" + word, err = dir + "/err-" + word;
    const std::string command = std::string("ZEVO_VERSION=") + word + " " +
                                fixtures::Quote(std::string(ZEVOFLAC_TEST_BIN_DIR) + "/version_probe") + " " +
                                fixtures::Quote(ZEVOFLAC_PLUGIN_PATH) + " " + fixtures::Quote(FixturePath()) +
                                " >" + fixtures::Quote(out) + " 2>" + fixtures::Quote(err) + " </dev/null";
    ProbeRun run;
    const int status = std::system(command.c_str());
    // std::system gives a wait status, not an exit code. A run that did not exit normally becomes
    // -1, which the tests' check for 0 rejects.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const fixtures::Bytes o = fixtures::ReadFile(out), e = fixtures::ReadFile(err);
    run.out.assign(o.begin(), o.end());
    run.err.assign(e.begin(), e.end());
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the first '=' only, so a value may hold more of them: "a=b=c" gives key "a" and
        // value "b=c". A line without one becomes a key with an empty value, and is thereby still
        // counted as a line the probe should not have printed.
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        run.values[key] = eq == std::string::npos ? "" : line.substr(eq + 1);
        run.counts[key]++;
    }
    return run;
}

// gtest takes no punctuation in a test name, hence plain digits after a letter: v02040000.
std::string VersionName(const testing::TestParamInfo<uint32_t> &info)
{
    char name[16];
    std::snprintf(name, sizeof name, "v%08X", info.param);
    return name;
}

// Every line of the probe's output is one of its own keys: nothing the plugin
// printed at load can hide on standard output.
void ExpectOnlyProbeLines(const ProbeRun &run)
{
    static const char *const keys[] = {
        "calls_at_start", "query_0",      "query_1",     "query_2",        "query_3",
        "query_100",      "query_ffffffff", "file_handle", "file_error",   "file_opens",
        "url_handle",     "url_error",    "url_opens",   "memory_handle",  "memory_error",
        "memory_sources_left", "user_handle", "user_error", "user_calls",  "user_closes",
        "load_plugin",    "load_error",   "load_info",   "load_create",    "calls_at_end"};
    // count() on a map is 0 or 1, so this is the number of listed keys that were printed. It
    // equals the number of distinct keys only when no unlisted one is among them. A listed key
    // that is absent passes here and shows up at the tests' at() calls.
    size_t known = 0;
    for (const char *key : keys)
        known += run.counts.count(key);
    EXPECT_EQ(known, run.counts.size()) << "unexpected lines in:\n" << run.out;
    // rfind from position 0 can match only at the start, which makes it a prefix test. It catches
    // text put in front of the first key.
    EXPECT_EQ(run.out.rfind("calls_at_start=", 0), 0u) << run.out;
}

class AcceptedHostVersion : public testing::TestWithParam<uint32_t> {};

TEST_P(AcceptedHostVersion, EntryAnswersAndCreatorsOpenTheirSources)
{
    const ProbeRun run = RunProbe(GetParam());
    // Fatal, because a probe that stopped early lacks keys that are read with at() below.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ExpectOnlyProbeLines(run);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.values.at("calls_at_start"), "1");
    EXPECT_EQ(run.values.at("calls_at_end"), "1");

    // Queries 0 and 1 are the two that get an answer; the others must give null even from a plugin
    // that accepted its host.
    EXPECT_EQ(run.values.at("query_0"), "set");
    EXPECT_EQ(run.values.at("query_1"), "set");
    for (const char *other : {"query_2", "query_3", "query_100", "query_ffffffff"})
        EXPECT_EQ(run.values.at(other), "null") << other;

    for (const char *creator : {"file", "url", "memory", "user"}) {
        EXPECT_EQ(run.values.at(std::string(creator) + "_handle"), "set") << creator;
        EXPECT_EQ(run.values.at(std::string(creator) + "_error"), "0") << creator;
    }
    // The watch sees the opens, so that its silence below means something.
    EXPECT_NE(run.values.at("file_opens"), "0");
    EXPECT_NE(run.values.at("url_opens"), "0");
    EXPECT_EQ(run.values.at("memory_sources_left"), "1");
    EXPECT_NE(run.values.at("user_calls"), "0");
    EXPECT_EQ(run.values.at("user_closes"), "1");

    EXPECT_EQ(run.values.at("load_plugin"), "set");
    EXPECT_EQ(run.values.at("load_error"), "0");
    EXPECT_EQ(run.values.at("load_info"), "set");
    EXPECT_EQ(run.values.at("load_create"), "set");
}

// The build half of the word is never looked at.
INSTANTIATE_TEST_SUITE_P(Versions, AcceptedHostVersion, testing::Values(0x02040000u, 0x0204FFFFu, 0x02041234u),
                         VersionName);

class RefusedHostVersion : public testing::TestWithParam<uint32_t> {};

// Takes the same keys as the accepted case and expects the opposite: null answers, zero handles,
// and sources that were not touched.
TEST_P(RefusedHostVersion, EntryIsSilentAndCreatorsOpenNothing)
{
    const ProbeRun run = RunProbe(GetParam());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ExpectOnlyProbeLines(run);
    // Once, at load, however often the entry and creators are called after.
    EXPECT_EQ(run.err, kRefusal);
    EXPECT_EQ(run.values.at("calls_at_start"), "1");
    EXPECT_EQ(run.values.at("calls_at_end"), "1");

    for (const char *query : {"query_0", "query_1", "query_2", "query_3", "query_100", "query_ffffffff"}) {
        EXPECT_EQ(run.values.at(query), "null") << query;
        // The map of values keeps just the last answer, so a count of 2 shows that the answer
        // checked above is that of the repeated call.
        EXPECT_EQ(run.counts.at(query), 2) << query;
    }
    for (const char *creator : {"file", "url", "memory", "user"}) {
        EXPECT_EQ(run.values.at(std::string(creator) + "_handle"), "0") << creator;
        // The same code is expected below from the host's own attempt to load the plugin.
        EXPECT_EQ(run.values.at(std::string(creator) + "_error"), std::to_string(43)) << creator;
        EXPECT_EQ(run.counts.at(std::string(creator) + "_handle"), 2) << creator;
    }
    EXPECT_EQ(run.values.at("file_opens"), "0");
    EXPECT_EQ(run.values.at("url_opens"), "0");
    EXPECT_EQ(run.values.at("memory_sources_left"), "0");
    EXPECT_EQ(run.values.at("user_calls"), "0");
    EXPECT_EQ(run.values.at("user_closes"), "0");

    // The host keeps such a plugin loaded but has nothing to offer it.
    EXPECT_EQ(run.values.at("load_plugin"), "set");
    EXPECT_EQ(run.values.at("load_error"), std::to_string(43));
    EXPECT_EQ(run.values.at("load_info"), "null");
    EXPECT_EQ(run.values.at("load_create"), "null");
}

// 0x0203FFFF and 0x02050000 lie directly below and above the accepted range 0x02040000 to
// 0x0204FFFF. The others catch a comparison of too few bits or the wrong ones: 0x01040000 has the
// right second byte only, 0x04020000 has the two bytes swapped, 0x12040000 differs in the top four
// bits alone, and 0x00000204 has the right number in the build half.
INSTANTIATE_TEST_SUITE_P(Versions, RefusedHostVersion,
                         testing::Values(0x02030000u, 0x0203FFFFu, 0x02050000u, 0x0205ABCDu, 0x01040000u,
                                         0x0104FFFFu, 0x04020000u, 0x12040000u, 0x00000204u, 0xFFFFFFFFu),
                         VersionName);

} // namespace
