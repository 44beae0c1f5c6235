// Sources that are still arriving, in real time: bursts of data separated by
// pauses longer than the stall bound (FLAC_STALL_LIMIT_MS). A pause never
// ends the stream: the application's reads get short counts without the end
// flag until data comes, and every byte comes out, equal to the decode of the
// complete file, native and Ogg, with and without max_framesize in STREAMINFO.
// A source whose readable end promises more than it delivers trips the stall
// bound inside a decoder call; the stream still does not end, and decoding goes
// on at the same sample once the data comes.
#include "decode_checks.h"
#include "fixtures.h"
#include "reference.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixtures::Bytes;
using Clock = std::chrono::steady_clock;

// Bytes that arrive over time. `arrived` grows from another thread; reads
// stop there. An honest source reports `arrived` as its readable end; a
// dishonest one reports its whole size.
struct BurstSource {
    Bytes data;
    std::atomic<uint64_t> arrived{0};
    bool honest = true;
    std::mutex mutex; // guards position against the arrival thread's reads of nothing
    uint64_t position = 0;
    std::atomic<unsigned> closes{0};

    static const ZevoFileProcs procs;
};

BurstSource *Self(void *user)
{
    return static_cast<BurstSource *>(user);
}

const ZevoFileProcs BurstSource::procs = {
    [](void *user) { Self(user)->closes++; },
    [](void *user) -> uint64_t { return Self(user)->data.size(); },
    [](void *buffer, uint32_t length, void *user) -> uint32_t {
        BurstSource *s = Self(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        const uint64_t end = s->arrived.load();
        if (s->position >= end)
            return 0;
        const uint64_t n = std::min<uint64_t>(length, end - s->position);
        std::memcpy(buffer, s->data.data() + s->position, n);
        s->position += n;
        return static_cast<uint32_t>(n);
    },
    [](uint64_t offset, void *user) -> int {
        BurstSource *s = Self(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        if (offset > s->data.size())
            return 0;
        s->position = offset;
        return 1;
    },
    [](void *user) -> uint64_t {
        BurstSource *s = Self(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        return s->position;
    },
    [](void *user) -> uint64_t {
        BurstSource *s = Self(user);
        return s->honest ? s->arrived.load() : s->data.size();
    },
    [](void *user) -> uint64_t {
        BurstSource *s = Self(user);
        return s->arrived.load() < s->data.size() ? 1 : 0;
    },
    [](void *user) -> int {
        BurstSource *s = Self(user);
        std::lock_guard<std::mutex> lock(s->mutex);
        return s->position >= s->data.size() ? 1 : 0;
    },
    [](void *) -> uint32_t { return FILE_FLAG_STREAM; },
};

struct ArrivalCase {
    const char *name;
    bool ogg;
    bool framesizes; // STREAMINFO records max_framesize (and the total)
    bool as_float;
    bool honest;
};

void PrintTo(const ArrivalCase &c, std::ostream *os)
{
    *os << c.name;
}

class Arrival : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(Arrival, PausesLongerThanTheStallBoundLoseNothing)
{
    const ArrivalCase &c = GetParam();
    constexpr unsigned kFrames = 44100 * 6;
    const std::vector<int32_t> signal = fixtures::Signal(kFrames, 2, 16, 11);
    fixtures::Encoding e;
    e.ogg = c.ogg;
    e.total_samples = c.framesizes;
    BurstSource source;
    source.data = fixtures::Encode(signal, e);
    source.honest = c.honest;
    const Bytes expected = c.as_float ? fixtures::AsFloat(signal, 16) : fixtures::As16Bit(signal, 16);

    // The metadata and a little audio first, then two bursts after pauses
    // longer than the stall bound, each ending inside a frame.
    const uint64_t size = source.data.size();
    const std::vector<uint64_t> bursts = {size / 5 + 333, size / 2 + 777, size};
    source.arrived = bursts[0];
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_BUFFER,
                                                               c.as_float ? FLAG_FLOAT_SAMPLES : 0u,
                                                               &BurstSource::procs, &source);
    ASSERT_NE(0u, handle) << "error " << zevo_error();

    std::atomic<bool> all_arrived{false};
    std::thread arrival([&] {
        for (size_t i = 1; i < bursts.size(); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
            source.arrived = bursts[i];
        }
        all_arrived = true;
    });

    Bytes out;
    std::vector<uint8_t> buffer(65536);
    unsigned short_reads = 0;
    bool ended_early = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(40);
    while (!zevo_stream_ended(handle) && Clock::now() < deadline) {
        const uint64_t got = zevo_stream_read(handle, buffer.data(), buffer.size());
        ASSERT_NE(ZEVO_FAIL64, got);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
        if (zevo_stream_ended(handle) && !all_arrived)
            ended_early = true;
        if (got < buffer.size() && !zevo_stream_ended(handle)) {
            short_reads++;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    arrival.join();
    EXPECT_FALSE(ended_early) << "the stream ended while the source was still arriving";
    EXPECT_TRUE(zevo_stream_ended(handle));
    EXPECT_GT(short_reads, 0u) << "no read came back short while the source paused";
    EXPECT_EQ(out.size(), expected.size()) << "bytes were lost or came twice";
    EXPECT_TRUE(out == expected) << fixtures::FirstDifference(out, expected);
    EXPECT_EQ(expected.size(), zevo_stream_length(handle, POS_BYTES));
    zevo_stream_free(handle);
    EXPECT_EQ(1u, source.closes.load());
}

INSTANTIATE_TEST_SUITE_P(
    Sources, Arrival,
    ::testing::Values(ArrivalCase{"Native", false, true, false, true},
                      ArrivalCase{"NativeWithoutFramesizes", false, false, true, true},
                      ArrivalCase{"Ogg", true, true, false, true},
                      ArrivalCase{"OggWithoutFramesizes", true, false, true, true},
                      ArrivalCase{"NativeReadableEndPromisesTooMuch", false, true, false, false},
                      ArrivalCase{"OggReadableEndPromisesTooMuch", true, true, true, false}),
    [](const ::testing::TestParamInfo<ArrivalCase> &p) { return std::string(p.param.name); });

} // namespace
