// The second thread of a pass: blocks done in the order handed over, a
// failure brought back to the reading thread, and a write that waits on a
// pipe nobody reads ended when the worker is stopped.
#include "commands/block_worker.hpp"
#include "common/interrupt.hpp"
#include "output/sinks.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>

namespace zevoflac::test {
namespace {

using namespace std::chrono_literals;

// Blocks of many lengths, each filled with bytes that tell where it stands,
// reach the work whole and in order, on a second thread or not.
TEST(BlockWorker, DoesEveryBlockInOrder) {
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "on one thread");
        constexpr size_t kBufferBytes = 4096;
        std::string done;
        std::string expected;
        {
            BlockWorker worker(kBufferBytes, [&](const unsigned char *data, size_t bytes) {
                done.append(reinterpret_cast<const char *>(data), bytes);
            }, threaded);
            for (size_t block = 0; block < 2000; ++block) {
                unsigned char *buffer = worker.buffer();
                const size_t offset = block % 5;
                const size_t bytes = (block * 37) % (kBufferBytes - offset);
                for (size_t i = 0; i < bytes; ++i) buffer[offset + i] = static_cast<unsigned char>(block + i);
                expected.append(reinterpret_cast<const char *>(buffer + offset), bytes);
                worker.submit(offset, bytes);
            }
            worker.finish();
        }
        EXPECT_EQ(done.size(), expected.size());
        EXPECT_TRUE(done == expected);
    }
}

// What the work throws comes back at the next hand-over (or at finish), and
// no block after the failed one is done: the output would have a gap.
TEST(BlockWorker, BringsAFailureBack) {
    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "on one thread");
        size_t done_blocks = 0;
        BlockWorker worker(16, [&](const unsigned char *, size_t) {
            if (++done_blocks == 3) throw std::runtime_error("cannot write out.wav: No space left on device");
        }, threaded);
        bool thrown = false;
        try {
            for (int block = 0; block < 1000; ++block) {
                worker.buffer();
                worker.submit(0, 16);
            }
            worker.finish();
        } catch (const std::runtime_error &error) {
            thrown = true;
            EXPECT_STREQ(error.what(), "cannot write out.wav: No space left on device");
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(done_blocks, 3u);
    }
}

// A block whose write waits on a full pipe that nobody reads: dropping the
// worker ends the write at once instead of waiting for ever.
TEST(BlockWorker, StopsAWriteThatWaits) {
    watch_interrupts(); // puts in place the wake-up that ends the write
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::promise<void> writing;
    auto stopped = std::async(std::launch::async, [&] {
        BlockWorker worker(1 << 20, [&](const unsigned char *data, size_t bytes) {
            writing.set_value();
            write_all(fds[1], data, bytes, "the pipe");
        }, true);
        std::memset(worker.buffer(), 0, 1 << 20);
        worker.submit(0, 1 << 20); // far more than a pipe holds
        writing.get_future().wait();
    });
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready) << "the write was not ended";
    ::close(fds[0]); // ends a write still waiting (EPIPE), so that a failing test ends too
    stopped.get();
    ::close(fds[1]);
}

}  // namespace
}  // namespace zevoflac::test
