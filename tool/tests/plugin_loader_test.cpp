// Which plugin the tool takes, and how it finds the default one.

#include "common/plugin_loader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace zevoflac {
namespace {

struct ChoiceCase {
    const char *option;
    const char *environment;
    const char *chosen;
};
void PrintTo(const ChoiceCase &c, std::ostream *os) { *os << "option \"" << c.option << "\", environment \"" << c.environment << '"'; }

class PluginChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PluginChoice, OptionBeforeEnvironmentBeforeTheDefault) {
    const ChoiceCase &c = GetParam();
    EXPECT_EQ(chosen_plugin(c.option, c.environment), c.chosen);
}

INSTANTIATE_TEST_SUITE_P(Cases, PluginChoice,
                         ::testing::Values(ChoiceCase{"/x/plugin.so", "/y/env.so", "/x/plugin.so"},
                                           ChoiceCase{"", "/y/env.so", "/y/env.so"},
                                           ChoiceCase{"relative.so", "", "relative.so"},
                                           ChoiceCase{"", "", ""}));

// The search is the dynamic linker's for this executable: the test binary's
// run path holds the build's lib/, as the tool's does.
TEST(FindLibrary, GivesTheFileAlongTheRunPath) {
    const std::filesystem::path plugin_dir = std::filesystem::path(ZEVOFLAC_PLUGIN_PATH).parent_path();
    const std::vector<std::string> path = library_search_path();
    EXPECT_NE(std::find(path.begin(), path.end(), plugin_dir.string()), path.end())
        << "the run path's directory is not in the search path";
    EXPECT_EQ(find_library(kPluginSoname), (plugin_dir / kPluginSoname).lexically_normal().string());
}

TEST(FindLibrary, GivesNothingForALibraryThatIsNowhere) {
    EXPECT_EQ(find_library("libzevoflac-none.so.9"), "");
}

}  // namespace
}  // namespace zevoflac
