// Many streams created, decoded, moved and freed on 16 threads at once, native
// and Ogg, over memory and callback sources, in both output forms; half of
// them handed from the thread that made them to another that plays and frees
// them. Every stream must give exactly the audio of its file from where it
// was moved to. The ThreadSanitizer build (label tsan) runs this test to find
// data races in the plugin and the host it shares between streams.
#include "decode_checks.h"
#include "fixtures.h"
#include "test_sources.h"
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixtures::Bytes;

constexpr unsigned kThreads = 16;
constexpr unsigned kStreamsPerThread = 16;
constexpr unsigned kFrames = 40000;

struct File {
    std::string name;
    Bytes image;
    unsigned channels;
    unsigned bits;
    Bytes expected[2]; // [0] integer output, [1] float output
};

std::vector<File> MakeFiles()
{
    struct Kind {
        const char *name;
        unsigned channels, bits, blocksize;
        bool ogg;
        unsigned seek_points;
    };
    const Kind kinds[] = {
        {"native 16-bit stereo", 2, 16, 1024, false, 4},
        {"Ogg 16-bit stereo", 2, 16, 1152, true, 0},
        {"native 24-bit mono", 1, 24, 576, false, 0},
        {"Ogg 8-bit 3 channels", 3, 8, 2048, true, 0},
    };
    std::vector<File> files;
    for (const Kind &k : kinds) {
        fixtures::Encoding e;
        e.channels = k.channels;
        e.bits = k.bits;
        e.blocksize = k.blocksize;
        e.ogg = k.ogg;
        e.seek_points = k.seek_points;
        const std::vector<int32_t> signal = fixtures::Signal(kFrames, k.channels, k.bits, k.channels * 31 + k.bits);
        File f{k.name, fixtures::Encode(signal, e), k.channels, k.bits, {}};
        f.expected[0] = fixtures::ExpectedOutput(signal, k.bits, false);
        f.expected[1] = fixtures::ExpectedOutput(signal, k.bits, true);
        files.push_back(std::move(f));
    }
    return files;
}

// A stream on its way from the thread that made it to the one that plays it,
// with what it must give.
struct Made {
    StreamHandle handle = 0;
    std::unique_ptr<fixtures::ScriptedSource> source; // null for a memory source
    const Bytes *expected = nullptr;
    uint32_t frame_bytes = 0;
    uint64_t seed = 0;
};

// Creation through a memory source or a callback source with short reads.
Made Create(const File &file, bool float_form, bool callback, uint64_t seed)
{
    Made m;
    const uint32_t flags = float_form ? FLAG_FLOAT_SAMPLES : 0;
    if (callback) {
        m.source = std::make_unique<fixtures::ScriptedSource>();
        m.source->data = file.image;
        m.source->max_read = 1000 + static_cast<uint32_t>(seed % 3000);
        m.handle = ZEVO_FLAC_StreamCreateFileUser(FILE_SYSTEM_NOBUFFER, flags, &fixtures::ScriptedSource::procs,
                                                  m.source.get());
    } else {
        m.handle = ZEVO_FLAC_StreamCreateFile(1, file.image.data(), 0, file.image.size(), flags);
    }
    m.expected = &file.expected[float_form ? 1 : 0];
    m.frame_bytes = file.channels * (float_form ? 4 : file.bits == 8 ? 1 : 2);
    m.seed = seed;
    return m;
}

// Reads a little, moves, reads to the end and frees; returns what went wrong,
// empty when nothing did. gtest's assertions are left to the main thread.
std::string Play(Made &m)
{
    std::mt19937_64 random(m.seed);
    Bytes head(1 + random() % 20000);
    const uint64_t got = zevo_stream_read(m.handle, head.data(), head.size());
    if (got != head.size() || std::memcmp(head.data(), m.expected->data(), head.size()) != 0)
        return "the first bytes differ";

    const uint64_t frames = m.expected->size() / m.frame_bytes;
    const uint64_t target = (random() % frames) * m.frame_bytes;
    if (!zevo_stream_set_position(m.handle, target, POS_BYTES))
        return "move to " + std::to_string(target) + " failed with " + std::to_string(zevo_error());
    const Bytes rest = fixtures::ReadAll(m.handle, 4096 + random() % 60000);
    const Bytes want(m.expected->begin() + static_cast<long>(target), m.expected->end());
    if (rest != want)
        return "after the move to " + std::to_string(target) + ": " + std::to_string(rest.size()) + " bytes, " +
               std::to_string(want.size()) + " expected";
    if (zevo_stream_length(m.handle, POS_BYTES) != m.expected->size())
        return "the length at the end is not the file's";
    if (!zevo_stream_free(m.handle))
        return "free failed";
    if (m.source && m.source->closes != 1)
        return "source closed " + std::to_string(m.source->closes) + " times";
    return "";
}

// Streams handed between threads: each made by one and played by another.
class Handoff {
public:
    void Put(Made m)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(m));
        ready_.notify_one();
    }
    // Waits for a stream; false once every maker is done and none is left.
    bool Take(Made &m)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty() || makers_left_ == 0; });
        if (queue_.empty())
            return false;
        m = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    void MakerDone()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--makers_left_ == 0)
            ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Made> queue_;
    unsigned makers_left_ = kThreads;
};

TEST(ThreadedStreams, SixteenThreadsCreateDecodeMoveAndFreeStreamsAndHandThemOn)
{
    const std::vector<File> files = MakeFiles();
    const uint64_t sources_before = zevo_source_count();
    Handoff handoff;
    std::mutex failures_lock;
    std::vector<std::string> failures;
    std::atomic<unsigned> played{0};

    auto fail = [&](const std::string &what) {
        std::lock_guard<std::mutex> lock(failures_lock);
        failures.push_back(what);
    };

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < kStreamsPerThread; i++) {
                const uint64_t seed = t * 1000u + i;
                const File &file = files[(t + i) % files.size()];
                const bool float_form = (i / 2) % 2 == 1;
                const bool callback = (t + i / 4) % 2 == 1;
                Made m = Create(file, float_form, callback, seed);
                if (!m.handle) {
                    fail(file.name + ": creation failed with " + std::to_string(zevo_error()));
                    continue;
                }
                // Every other stream goes to whichever thread takes it next.
                if (i % 2 == 0) {
                    handoff.Put(std::move(m));
                    continue;
                }
                const std::string what = Play(m);
                if (!what.empty())
                    fail(file.name + (float_form ? " float" : "") + ": " + what);
                played++;
            }
            handoff.MakerDone();
            Made m;
            while (handoff.Take(m)) {
                const std::string what = Play(m);
                if (!what.empty())
                    fail("handed on: " + what);
                played++;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    for (const std::string &what : failures)
        ADD_FAILURE() << what;
    EXPECT_EQ(played.load(), kThreads * kStreamsPerThread);
    EXPECT_EQ(zevo_source_count(), sources_before);
}

} // namespace
