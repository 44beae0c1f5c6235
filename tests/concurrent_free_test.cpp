// Streams of the plugin used by several threads and freed while in use. The
// host serialises the calls on one stream, so the plugin sees them one at a
// time; every call made while the stream is being freed either completes as
// usual or fails with ERR_HANDLE, exactly one free succeeds, and the stream's
// source is closed. Native and Ogg FLAC, freed by the application from two
// threads at once. Also run whole under ThreadSanitizer (ctest -L tsan).
#include "fixtures.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixtures::Bytes;

constexpr unsigned kFrames = 3 * 44100;
constexpr uint64_t kFrameBytes = 4; // 16-bit stereo

struct FreeCase {
    const char *name;
    bool ogg;
};

class ConcurrentFree : public testing::TestWithParam<FreeCase> {};

// One call on the stream; true when it failed with ERR_HANDLE. A success must
// give what the file holds; any other failure is a test failure.
bool CallFailsWithHandleError(StreamHandle h, unsigned which, std::mt19937 &random, bool ogg)
{
    std::vector<uint8_t> buffer(8192);
    HostStreamInfo info{};
    bool failed = false;
    const char *what = "";
    switch (which % 6) {
    case 0: {
        const uint64_t got = zevo_stream_read(h, buffer.data(), buffer.size());
        failed = got == ZEVO_FAIL64;
        EXPECT_TRUE(failed || got <= buffer.size());
        what = "read";
        break;
    }
    case 1: {
        const uint64_t length = zevo_stream_length(h, POS_BYTES);
        failed = length == ZEVO_FAIL64;
        EXPECT_TRUE(failed || length == uint64_t{kFrames} * kFrameBytes) << length;
        what = "length";
        break;
    }
    case 2: {
        // The list belongs to the stream and goes with it: a free on another
        // thread may take it away as soon as the call returns, so it is not
        // read here.
        failed = zevo_stream_tags(h, TAGS_VORBIS) == nullptr;
        what = "tags";
        break;
    }
    case 3:
        failed = zevo_stream_info(h, &info) == 0;
        EXPECT_TRUE(failed || (info.rate == 44100 && info.channels == 2 && info.depth == 16 &&
                               info.type == (ogg ? STREAM_TYPE_FLAC_OGG : STREAM_TYPE_FLAC)));
        what = "info";
        break;
    case 4: {
        const uint64_t target = std::uniform_int_distribution<uint64_t>(0, kFrames - 1)(random) * kFrameBytes;
        failed = zevo_stream_set_position(h, target, POS_BYTES) == 0;
        what = "set_position";
        break;
    }
    default:
        failed = zevo_stream_position(h) == ZEVO_FAIL64;
        what = "position";
        break;
    }
    if (failed) {
        EXPECT_EQ(zevo_error(), ERR_HANDLE) << what << " failed with another code";
    }
    return failed;
}

TEST_P(ConcurrentFree, CallsCompleteOrFailWithErrHandleAndTheSourceIsClosed)
{
    constexpr int kRounds = 25;
    constexpr int kUsers = 4;
    fixtures::Encoding encoding;
    encoding.ogg = GetParam().ogg;
    encoding.blocksize = 1152;
    encoding.comments = {"TITLE=freed while in use"};
    const Bytes file = fixtures::Encode(fixtures::Signal(kFrames, 2, 16), encoding);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);

    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        const uint64_t sources_before = zevo_source_count();
        const StreamHandle h = ZEVO_FLAC_StreamCreateFile(1, file.data(), 0, file.size(), 0);
        ASSERT_NE(h, 0u) << zevo_error();
        ASSERT_STREQ(zevo_stream_tags(h, TAGS_VORBIS), "TITLE=freed while in use");

        std::atomic<bool> go{false};
        std::atomic<uint64_t> calls{0};
        std::atomic<int> free_successes{0};
        std::atomic<int> stuck{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kUsers; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(static_cast<uint32_t>(round * 100 + t));
                while (!go.load())
                    std::this_thread::yield();
                unsigned which = static_cast<unsigned>(t);
                while (!CallFailsWithHandleError(h, which++, random, encoding.ogg)) {
                    ++calls;
                    if (std::chrono::steady_clock::now() > deadline) {
                        ++stuck;
                        return;
                    }
                }
                for (unsigned k = 0; k < 6; ++k)
                    EXPECT_TRUE(CallFailsWithHandleError(h, k, random, encoding.ogg)) << "kind " << k;
            });
        }
        const uint64_t free_after = 20 + static_cast<uint64_t>(round) * 3;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&] {
                while (calls.load() < free_after && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::yield();
                if (zevo_stream_free(h) == 1) {
                    ++free_successes;
                } else {
                    EXPECT_EQ(zevo_error(), ERR_HANDLE);
                }
            });
        }
        go.store(true);
        for (auto &th : threads)
            th.join();

        ASSERT_EQ(stuck.load(), 0) << "round " << round;
        EXPECT_EQ(free_successes.load(), 1) << "round " << round;
        EXPECT_EQ(zevo_source_count(), sources_before) << "round " << round << ": the source was not closed";
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ConcurrentFree,
                         testing::Values(FreeCase{"Native", false}, FreeCase{"Ogg", true}),
                         [](const testing::TestParamInfo<FreeCase> &param) { return std::string(param.param.name); });

} // namespace
