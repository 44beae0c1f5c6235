// The order in which the tool looks for the plugin.

#include "common/plugin_loader.hpp"

#include <gtest/gtest.h>

namespace zevoflac {
namespace {

struct CandidateCase {
    const char *option;
    const char *environment;
    const char *executable_dir;
    std::vector<std::string> candidates;
};
void PrintTo(const CandidateCase &c, std::ostream *os) { *os << "option \"" << c.option << "\", environment \"" << c.environment << "\", executable in \"" << c.executable_dir << '"'; }

class PluginCandidates : public ::testing::TestWithParam<CandidateCase> {};

TEST_P(PluginCandidates, FollowTheSearchOrder) {
    const CandidateCase &c = GetParam();
    EXPECT_EQ(plugin_candidates(c.option, c.environment, c.executable_dir), c.candidates);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginCandidates,
    ::testing::Values(
        CandidateCase{"", "", "/opt/zevo/bin",
                      {"/opt/zevo/lib/libzevoflac.so", "/opt/zevo/bin/libzevoflac.so", "libzevoflac.so"}},
        CandidateCase{"/x/plugin.so", "/y/env.so", "/opt/zevo/bin", {"/x/plugin.so"}},
        CandidateCase{"", "/y/env.so", "/opt/zevo/bin", {"/y/env.so"}},
        CandidateCase{"relative.so", "", "", {"relative.so"}},
        CandidateCase{"", "", "", {"libzevoflac.so"}}));

}  // namespace
}  // namespace zevoflac
