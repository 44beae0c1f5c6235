// The network library is loaded when the first http URL is opened, not with
// the host: each case is a process of its own (tests/programs/
// net_library_probe.cpp) that plays a local file and then opens a URL where
// nothing listens, with ZEVO_NET_LIBRARY naming the library to load or left
// unset for libcurl itself.
#include "fixtures.h"
#include "http_server.h"
#include "reference.h"
#include "zevo.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

struct Probe {
    int status = -1;
    std::map<std::string, std::string> values;
};

Probe RunProbe(const std::string &library)
{
    static const std::string file = [] {
        const std::string path = fixtures::TempDir() + "/local.flac";
        fixtures::WriteFile(path, fixtures::Encode(fixtures::Signal(20000, 2, 16), fixtures::Encoding{}));
        return path;
    }();
    const std::string url = "http://127.0.0.1:" + std::to_string(fixtures::RefusingPort()) + "/x.flac";
    const std::string command = (library.empty() ? std::string("env -u ZEVO_NET_LIBRARY ")
                                                 : "ZEVO_NET_LIBRARY=" + fixtures::Quote(library) + " ") +
                                fixtures::Quote(std::string(ZEVOFLAC_TEST_BIN_DIR) + "/net_library_probe") + " " +
                                fixtures::Quote(file) + " " + fixtures::Quote(url) + " </dev/null";
    Probe probe;
    std::string out;
    probe.status = fixtures::Run(command, &out);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            probe.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return probe;
}

struct LibraryCase {
    const char *name;
    const char *library;    // ZEVO_NET_LIBRARY; "" for the default, libcurl.so.4
    bool loads;             // the library is there and is libcurl
    const char *cause;      // a part of the failure text of the URL's open
};

class NetLibrary : public testing::TestWithParam<LibraryCase> {};

TEST_P(NetLibrary, LoadedByTheFirstUrlAndNamedWhenItCannotBe)
{
    const LibraryCase &c = GetParam();
    const Probe probe = RunProbe(c.library);
    ASSERT_EQ(probe.status, 0);
    auto value = [&](const char *key) {
        const auto it = probe.values.find(key);
        return it == probe.values.end() ? std::string("(missing)") : it->second;
    };
    EXPECT_EQ(value("mapped_at_start"), "0") << "the host maps libcurl at load";
    EXPECT_EQ(value("local_bytes"), std::to_string(20000 * 4)) << "the local file plays whatever the library";
    EXPECT_EQ(value("mapped_after_local"), "0") << "a local file made the host load libcurl";
    EXPECT_EQ(value("mapped_after_url"), c.loads ? "1" : "0");
    for (const char *open : {"first", "second"}) {
        SCOPED_TRACE(open);
        const std::string key = open;
        EXPECT_EQ(value((key + "_open").c_str()), "null") << "nothing listens there";
        EXPECT_EQ(value((key + "_error").c_str()), std::to_string(ERR_FILE_OPEN));
        const std::string failure = value((key + "_failure").c_str());
        EXPECT_NE(failure.find(c.cause), std::string::npos) << failure;
        if (!c.loads) {
            EXPECT_NE(failure.find("libcurl"), std::string::npos) << failure;
            EXPECT_NE(failure.find(c.library), std::string::npos) << failure;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, NetLibrary,
    testing::Values(LibraryCase{"Libcurl", "", true, "Couldn't connect"},
                    LibraryCase{"Absent", "libcurl-absent.so.4", false, "could not be loaded"},
                    // A library that is there but is not libcurl.
                    LibraryCase{"NotLibcurl", "libz.so.1", false, "has no curl_"}),
    [](const testing::TestParamInfo<LibraryCase> &p) { return std::string(p.param.name); });

} // namespace
