// Linked into every test program: the tests hold the plugin to the host slots
// the plugin interface lists, which only the host's strict mode enforces
// (CTest sets ZEVO_STRICT_HOST for every test). A test program run without it
// fails at once instead of passing against slots a real host does not offer.
#include "zevo.h"

#include <gtest/gtest.h>

namespace {

class StrictHost : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(zevo_host_strict())
            << "the stand-in host is not in strict mode: run the tests through ctest, or set ZEVO_STRICT_HOST=1";
    }
};

const testing::Environment *const registered = testing::AddGlobalTestEnvironment(new StrictHost);

} // namespace
