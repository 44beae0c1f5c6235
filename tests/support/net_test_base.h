// A base for tests over the stand-in host's network sources: each test starts
// and ends with the host's default timeouts, storage and resume tries, and
// must leave no source open.
#pragma once

#include "zevo.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>

namespace fixtures {

// Milliseconds of a steady-clock span, and of the processor time this process
// has used so far, user and system: what waiting on a network source costs.
inline double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double ProcessCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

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
        zevo_set_net_resume_tries(ZEVO_NET_RESUME_TRIES_DEFAULT);
    }
    uint64_t sources_before_ = 0;
};

} // namespace fixtures
