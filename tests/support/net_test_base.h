// A base for tests over the stand-in host's network sources: each test starts
// and ends with the host's default timeouts and storage, and must leave no
// source open.
#pragma once

#include "zevo.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace fixtures {

class NetTestBase : public testing::Test {
protected:
    void SetUp() override
    {
        Defaults();
        sources_before_ = zevo_source_count();
    }
    void TearDown() override
    {
        EXPECT_EQ(zevo_source_count(), sources_before_) << "a source was left open";
        Defaults();
    }

private:
    static void Defaults()
    {
        zevo_set_net_timeouts(ZEVO_NET_CONNECT_TIMEOUT_MS_DEFAULT, ZEVO_NET_IDLE_TIMEOUT_MS_DEFAULT);
        zevo_set_net_storage(ZEVO_NET_STORAGE_BYTES_DEFAULT);
    }
    uint64_t sources_before_ = 0;
};

} // namespace fixtures
