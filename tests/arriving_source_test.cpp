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

#include <time.h>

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

// CPU time the process has used, in seconds.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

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

// A host that keeps only a little readable ahead of the reader (it buffers a
// network source by time, say, and a few seconds of a low-rate stream are a
// few kilobytes): it tops its buffer up as soon as it is read from, never
// beyond `window` bytes past the read position, and no more arrives until it
// is. The wait for a whole frame's worth (for Ogg, with libFLAC's read-ahead
// and a largest page) can never be met; every byte still comes out, equal to
// the decode of the whole file, without spinning.
struct WindowCase {
    const char *name;
    bool ogg;
    bool framesizes;
    uint32_t window;
};

void PrintTo(const WindowCase &c, std::ostream *os)
{
    *os << c.name;
}

class SmallReadAhead : public ::testing::TestWithParam<WindowCase> {};

TEST_P(SmallReadAhead, PlaysEveryByte)
{
    const WindowCase &c = GetParam();
    const std::vector<int32_t> signal = fixtures::Signal(44100 * 3, 2, 16, 12);
    fixtures::Encoding e;
    e.ogg = c.ogg;
    e.total_samples = c.framesizes;
    BurstSource source;
    source.data = fixtures::Encode(signal, e);
    const Bytes expected = fixtures::As16Bit(signal, 16);
    const uint64_t size = source.data.size();
    auto top_up = [&] {
        std::lock_guard<std::mutex> lock(source.mutex);
        source.arrived = std::min<uint64_t>(size, source.position + c.window);
    };
    // The host keeps its buffer topped up from the start, creation included.
    std::atomic<bool> done{false};
    std::thread host([&] {
        while (!done) {
            top_up();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const StreamHandle handle = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_BUFFER, 0, &BurstSource::procs, &source);
    if (handle == 0) {
        done = true;
        host.join();
        FAIL() << "error " << zevo_error();
    }

    const double cpu_before = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    Bytes out;
    std::vector<uint8_t> buffer(65536);
    while (!zevo_stream_ended(handle) && Clock::now() < start + std::chrono::seconds(60)) {
        const uint64_t got = zevo_stream_read(handle, buffer.data(), buffer.size());
        ASSERT_NE(ZEVO_FAIL64, got);
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(got));
        if (got < buffer.size())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpu_before;
    done = true;
    host.join();
    EXPECT_TRUE(zevo_stream_ended(handle)) << out.size() << " of " << expected.size() << " bytes in " << wall << " s";
    EXPECT_TRUE(out == expected) << fixtures::FirstDifference(out, expected);
    // Waiting costs nothing: the decoding of 3 s of audio, and a little for
    // the host's thread, against seconds of waiting.
    RecordProperty("wall_seconds", std::to_string(wall));
    RecordProperty("cpu_seconds", std::to_string(cpu));
    EXPECT_LT(cpu, 0.5 * wall + 0.2) << cpu << " s of processor time over " << wall << " s";
    zevo_stream_free(handle);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SmallReadAhead,
    ::testing::Values(WindowCase{"Native4K", false, true, 4096}, WindowCase{"Native16K", false, true, 16384},
                      WindowCase{"Native40K", false, true, 40000},
                      WindowCase{"NativeWithoutFramesizes4K", false, false, 4096},
                      WindowCase{"NativeWithoutFramesizes16K", false, false, 16000},
                      WindowCase{"NativeWithoutFramesizes40K", false, false, 40000},
                      WindowCase{"Ogg4K", true, true, 4096}, WindowCase{"Ogg16K", true, true, 16384},
                      WindowCase{"Ogg40K", true, true, 40000}),
    [](const ::testing::TestParamInfo<WindowCase> &p) { return std::string(p.param.name); });

} // namespace
