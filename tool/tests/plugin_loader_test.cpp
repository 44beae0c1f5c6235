// Which plugin the tool takes, and how it finds the default one.

#include "common/plugin_loader.hpp"

#include <gtest/gtest.h>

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

// The search is the dynamic linker's, from this executable: the test binary's
// run path holds the build's lib/, as the tool's does.
TEST(FindLibrary, GivesTheFileTheLinkerFindsThroughTheRunPath) {
    const FoundLibrary found = find_library(kPluginSoname);
    ASSERT_NE(found.handle, nullptr);
    const std::filesystem::path expected =
        std::filesystem::path(ZEVOFLAC_PLUGIN_PATH).parent_path() / kPluginSoname;
    EXPECT_EQ(found.path, expected.lexically_normal().string());
}

TEST(FindLibrary, GivesNothingForALibraryThatIsNowhere) {
    const FoundLibrary found = find_library("libzevoflac-none.so.9");
    EXPECT_EQ(found.handle, nullptr);
    EXPECT_EQ(found.path, "");
}

}  // namespace
}  // namespace zevoflac
