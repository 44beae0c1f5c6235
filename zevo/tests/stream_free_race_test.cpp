// Freeing a stream while other threads use it. Application threads read,
// query and move one stream while it is freed, by the application (from two
// threads at once) or by its own stream procedure. Every call must either
// succeed as usual or fail with ERR_HANDLE, exactly one free succeeds, the
// release slot runs once, and no slot of the stream's table is entered after
// the release or at the same time as another. The host's own memory is checked
// by the sanitizer builds: under ThreadSanitizer (ctest -L tsan) a lock given
// back after its stream was destroyed is reported.
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const HostFunctions &H = _;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr uint64_t kLength = uint64_t{1} << 30;
constexpr const char *kVendor = "race vendor";

// The stream's record as a plugin would keep it. It outlives the stream, so
// that calls arriving after the release can be seen instead of crashing.
struct Probe {
    StreamHandle handle = 0;
    bool self_free = false;              // the stream procedure frees the stream
    uint64_t self_free_after_calls = 0;  // ... on this call of any slot

    std::atomic<uint64_t> calls{0};
    std::atomic<bool> released{false};
    std::atomic<int> frees{0};
    std::atomic<int> after_release{0}; // slots entered after the release
    std::atomic<int> inside{0};        // slots running now, on any thread
    std::atomic<int> overlaps{0};      // a slot entered while another ran
};

// Marks a slot as running. A slot called from inside another on the same
// thread (the procedure freeing its stream) is no overlap.
class InSlot {
public:
    explicit InSlot(Probe &p) : p_(p), outer_(depth_++ == 0) {
        if (p_.released.load())
            ++p_.after_release;
        if (outer_ && p_.inside.fetch_add(1) != 0)
            ++p_.overlaps;
        ++p_.calls;
    }
    ~InSlot() {
        if (outer_)
            p_.inside.fetch_sub(1);
        --depth_;
    }
    InSlot(const InSlot &) = delete;
    InSlot &operator=(const InSlot &) = delete;

private:
    Probe &p_;
    bool outer_;
    static thread_local int depth_;
};
thread_local int InSlot::depth_ = 0;

Probe &probe(void *user) { return *static_cast<Probe *>(user); }

uint32_t proc(StreamHandle handle, void *buffer, uint32_t length, void *user) {
    Probe &p = probe(user);
    InSlot in(p);
    std::memset(buffer, 0x5A, length);
    if (p.self_free && p.calls.load() >= p.self_free_after_calls && !p.released.load())
        zevo_stream_free(handle);
    return length;
}

void release(void *user) {
    Probe &p = probe(user);
    InSlot in(p);
    p.released.store(true);
    ++p.frees;
    // Long enough for the other threads to queue up on the stream.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

uint64_t get_length(void *user, uint32_t) {
    InSlot in(probe(user));
    return kLength;
}

// The vendor string, and a link record as the FLAC plugin answers it.
const ZevoFlacLink kLink{};
const char *get_tags(void *user, uint32_t kind) {
    InSlot in(probe(user));
    if (kind == TAGS_FLAC_LINK)
        return reinterpret_cast<const char *>(&kLink);
    return kind == TAGS_VENDOR ? kVendor : nullptr;
}

void get_info(void *user, HostStreamInfo *info) {
    InSlot in(probe(user));
    info->type = 0x7F0FF;
    info->depth = 16;
}

int can_set(void *user, uint64_t, uint32_t) {
    InSlot in(probe(user));
    return 1;
}

uint64_t set(void *user, uint64_t position, uint32_t) {
    InSlot in(probe(user));
    return position;
}

const ChannelFunctions kFunctions = {
    0,          // leading word
    release,    // 1
    get_length, // 2
    get_tags,   // 3
    nullptr,    // 4: file position
    get_info,   // 5
    can_set,    // 6
    set,        // 7
    nullptr,    // 8: attributes
    nullptr,    // 9: attribute set
    nullptr,    // 10: attribute get
    nullptr,    // 11: sync
    nullptr,    // 12: pre-buffer
    nullptr,    // 13: reserved
};

constexpr unsigned kCallKinds = 10;
const unsigned char kSourceBytes[1000] = {};

// One call on the stream, chosen by `which`. True when it failed with
// ERR_HANDLE; a success must look like one, and any other outcome is a test
// failure.
bool call_fails_with_handle_error(StreamHandle h, unsigned which) {
    std::vector<unsigned char> buffer(4096);
    HostStreamInfo info{};
    bool failed = false;
    std::string what;
    switch (which % kCallKinds) {
    case 0: {
        const uint64_t got = zevo_stream_read(h, buffer.data(), buffer.size());
        failed = got == ZEVO_FAIL64;
        EXPECT_TRUE(failed || got <= buffer.size()) << "read gave " << got;
        what = "read";
        break;
    }
    case 1: {
        const uint64_t length = zevo_stream_length(h, POS_BYTES);
        failed = length == ZEVO_FAIL64;
        EXPECT_TRUE(failed || length == kLength) << "length gave " << length;
        what = "length";
        break;
    }
    case 2: {
        const char *vendor = zevo_stream_tags(h, TAGS_VENDOR);
        failed = vendor == nullptr;
        EXPECT_TRUE(failed || std::strcmp(vendor, kVendor) == 0);
        what = "tags";
        break;
    }
    case 3: {
        failed = zevo_stream_info(h, &info) == 0;
        EXPECT_TRUE(failed || (info.rate == kRate && info.channels == kChannels && info.type == 0x7F0FF));
        what = "info";
        break;
    }
    case 4:
        failed = zevo_stream_set_position(h, 4 * 1000, POS_BYTES) == 0;
        what = "set_position";
        break;
    case 5:
        failed = zevo_stream_position(h) == ZEVO_FAIL64;
        what = "position";
        break;
    case 6:
        zevo_stream_ended(h);
        failed = zevo_error() == ERR_HANDLE;
        what = "ended";
        break;
    case 7: {
        ZevoLinkInfo link{};
        failed = zevo_stream_link(h, &link) == 0;
        EXPECT_TRUE(failed || (link.changes == 0 && link.refused == 0));
        what = "link";
        break;
    }
    case 8:
        zevo_stream_announced_rate(h);
        failed = zevo_error() == ERR_HANDLE;
        what = "announced_rate";
        break;
    default: {
        // The bound source, asked while the stream may be closing it.
        const uint64_t size = zevo_stream_file_position(h, FILEPOS_SIZE);
        failed = size == ZEVO_FAIL64;
        EXPECT_TRUE(failed || size == sizeof kSourceBytes) << "file position gave " << size;
        what = "file_position";
        break;
    }
    }
    if (failed) {
        EXPECT_EQ(zevo_error(), ERR_HANDLE) << what << " failed with another code";
    } else {
        EXPECT_EQ(zevo_error(), ERR_NONE) << what;
    }
    return failed;
}

enum class FreedBy { TwoApplicationThreads, ItsOwnProcedure };

struct RaceCase {
    const char *name;
    FreedBy freed_by;
};

class FreeRace : public testing::TestWithParam<RaceCase> {};

TEST_P(FreeRace, CallsSucceedOrFailWithErrHandleAndNothingReachesTheReleasedStream) {
    constexpr int kRounds = 150;
    constexpr int kUsers = 6;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);

    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        Probe p;
        p.self_free = GetParam().freed_by == FreedBy::ItsOwnProcedure;
        p.self_free_after_calls = 40 + static_cast<uint64_t>(round % 7) * 5;
        p.handle = H.HostCreateStream(kRate, kChannels, 0, proc, &p, &kFunctions);
        ASSERT_NE(p.handle, 0u);
        // A source for the position queries, closed by the free.
        const uint64_t sources_before = zevo_source_count();
        HostFile source = H.FileOpen(1, kSourceBytes, 0, sizeof kSourceBytes, 0, 1);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(H.FileBindStream(source, p.handle), 1);

        std::atomic<bool> go{false};
        std::atomic<int> free_successes{0};
        std::atomic<int> stuck{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kUsers; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                // Call until the stream is gone, then once more of every kind.
                unsigned which = static_cast<unsigned>(t);
                while (!call_fails_with_handle_error(p.handle, which++)) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        ++stuck;
                        return;
                    }
                }
                for (unsigned k = 0; k < kCallKinds; ++k)
                    EXPECT_TRUE(call_fails_with_handle_error(p.handle, k)) << "call kind " << k << " after the free";
            });
        }
        if (!p.self_free) {
            for (int t = 0; t < 2; ++t) {
                threads.emplace_back([&] {
                    while (!go.load())
                        std::this_thread::yield();
                    while (p.calls.load() < p.self_free_after_calls && std::chrono::steady_clock::now() < deadline)
                        std::this_thread::yield();
                    if (zevo_stream_free(p.handle) == 1) {
                        ++free_successes;
                    } else {
                        EXPECT_EQ(zevo_error(), ERR_HANDLE);
                    }
                });
            }
        }
        go.store(true);
        for (auto &th : threads)
            th.join();

        ASSERT_EQ(stuck.load(), 0) << "round " << round << ": the stream was never freed";
        EXPECT_EQ(p.frees.load(), 1) << "round " << round;
        if (!p.self_free) {
            EXPECT_EQ(free_successes.load(), 1) << "round " << round;
        }
        EXPECT_EQ(p.after_release.load(), 0) << "round " << round;
        EXPECT_EQ(zevo_source_count(), sources_before) << "round " << round;
        EXPECT_EQ(p.overlaps.load(), 0) << "round " << round;
        EXPECT_EQ(zevo_stream_free(p.handle), 0);
        EXPECT_EQ(zevo_error(), ERR_HANDLE);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, FreeRace,
                         testing::Values(RaceCase{"FreedByTwoApplicationThreads", FreedBy::TwoApplicationThreads},
                                         RaceCase{"FreedByItsOwnProcedure", FreedBy::ItsOwnProcedure}),
                         [](const testing::TestParamInfo<RaceCase> &param) { return std::string(param.param.name); });

} // namespace
