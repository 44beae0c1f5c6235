// A source that stalls: its reads deliver nothing and it never says it is
// exhausted. Creation over it gives up (refused) once it has delivered nothing
// for the stall limit, and a stream whose source stalls mid-way ends within
// the same bound; meanwhile the plugin sleeps between tries instead of
// spinning. Wall and processor times are printed with each case.
#include "fixtures.h"
#include "stream_checks.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

namespace {

using fixtures::Bytes;

constexpr double kStallLimitMs = 3000; // FLAC_STALL_LIMIT_MS
constexpr double kBoundMs = 4500;      // the limit and a little more
constexpr double kMostCpuShare = 0.10; // of the wall time

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timed {
    double wall_ms = 0, cpu_ms = 0;
};

template <typename Call> Timed Time(Call call)
{
    const double cpu = ProcessCpuMs();
    const auto wall = std::chrono::steady_clock::now();
    call();
    Timed t;
    t.wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count();
    t.cpu_ms = ProcessCpuMs() - cpu;
    return t;
}

void Report(const std::string &what, const Timed &t)
{
    std::cout << "stall " << what << ": wall " << t.wall_ms << " ms, cpu " << t.cpu_ms << " ms ("
              << 100.0 * t.cpu_ms / t.wall_ms << "% of wall)" << std::endl;
    testing::Test::RecordProperty("wall_ms", std::to_string(t.wall_ms));
    testing::Test::RecordProperty("cpu_ms", std::to_string(t.cpu_ms));
}

void ExpectWithinBoundAndIdle(const Timed &t)
{
    EXPECT_LT(t.wall_ms, kBoundMs);
    EXPECT_LT(t.cpu_ms, kMostCpuShare * t.wall_ms) << "the wait must not spin";
}

const Bytes &Native()
{
    static const Bytes b = [] {
        fixtures::Encoding e;
        e.blocksize = 1152;
        e.comments = {"TITLE=stall", "COMMENT=" + std::string(3000, 'c')};
        return fixtures::Encode(fixtures::Signal(40000, 2, 16, 4), e);
    }();
    return b;
}

const Bytes &Ogg()
{
    static const Bytes b = [] {
        fixtures::Encoding e;
        e.blocksize = 1152;
        e.ogg = true;
        e.comments = {"TITLE=stall", "COMMENT=" + std::string(3000, 'c')};
        return fixtures::Encode(fixtures::Signal(40000, 2, 16, 4), e);
    }();
    return b;
}

struct StallAt {
    const char *name;
    bool ogg;
    uint64_t arrived; // bytes delivered before the stall
};

class StalledCreation : public testing::TestWithParam<StallAt> {};

TEST_P(StalledCreation, RefusedWithinTheLimitWithoutSpinning)
{
    const StallAt c = GetParam();
    fixtures::ScriptedSource source;
    source.data = c.ogg ? Ogg() : Native();
    source.arrived = c.arrived;
    source.never_ends = true;
    StreamHandle handle = 1;
    const Timed t = Time([&] {
        handle = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0, &fixtures::ScriptedSource::procs, &source);
    });
    Report(c.name, t);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(zevo_error(), ERR_UNRECOGNISED_FORMAT);
    EXPECT_EQ(source.closes.load(), 1u);
    // It waited for the source rather than giving up at the first empty read.
    EXPECT_GE(t.wall_ms, kStallLimitMs - 50);
    ExpectWithinBoundAndIdle(t);
}

// Native: 4 bytes of signature, a 4-byte block header, 34 bytes of STREAMINFO,
// then the comment block of some 3 KB.
INSTANTIATE_TEST_SUITE_P(Points, StalledCreation,
                         testing::Values(StallAt{"NothingAtAll", false, 0}, StallAt{"InsideSignature", false, 2},
                                         StallAt{"AfterSignature", false, 4}, StallAt{"InsideStreamInfo", false, 20},
                                         StallAt{"InsideCommentBlock", false, 1000},
                                         StallAt{"OggInsideFirstPage", true, 30},
                                         StallAt{"OggInsideCommentPage", true, 1500}),
                         [](const testing::TestParamInfo<StallAt> &p) { return std::string(p.param.name); });

class StalledStream : public testing::TestWithParam<bool> {};

TEST_P(StalledStream, EndsWithinTheLimitWithoutSpinning)
{
    const bool ogg = GetParam();
    fixtures::ScriptedSource source;
    source.data = ogg ? Ogg() : Native();
    source.arrived = source.data.size() * 3 / 5;
    source.never_ends = true;
    const StreamHandle h =
        ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, 0, &fixtures::ScriptedSource::procs, &source);
    ASSERT_NE(h, 0u) << zevo_error();
    Bytes out;
    const Timed t = Time([&] { out = fixtures::ReadAll(h); });
    Report(ogg ? "mid-stream (Ogg)" : "mid-stream (native)", t);
    EXPECT_TRUE(zevo_stream_ended(h));
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), 40000u * 4u);
    ExpectWithinBoundAndIdle(t);
    zevo_stream_free(h);
    EXPECT_EQ(source.closes.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Containers, StalledStream, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &p) { return std::string(p.param ? "Ogg" : "Native"); });

} // namespace
