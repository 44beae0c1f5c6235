// The work a pass does on each block after reading it (converting, hashing,
// writing), done on a thread of its own beside the decode, in the order the
// blocks were read. The decode reads into one of a few buffers and hands it
// over; with every buffer handed over and not yet done, it waits, so the
// decode runs at most that many blocks ahead and memory stays bounded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zevoflac {

class BlockWorker {
public:
    using Work = std::function<void(const unsigned char *data, size_t bytes)>;

    // Buffers of `buffer_bytes`. `threaded` false does the work inside
    // submit(), on the caller's thread, with one buffer.
    BlockWorker(size_t buffer_bytes, Work work, bool threaded);
    BlockWorker(const BlockWorker &) = delete;
    BlockWorker &operator=(const BlockWorker &) = delete;
    // Drops what is still queued and stops the thread, ending a write that
    // waits (on a pipe nobody reads, say).
    ~BlockWorker();

    // The buffer to read the next block into: the same one until submit()
    // hands it over. Waits for one while every buffer is handed over. Throws
    // what the work threw, and Interrupted once an interrupt arrived.
    unsigned char *buffer();
    // Hands the bytes [offset, offset + bytes) of the buffer over (bytes may
    // be 0). Throws what the work threw before.
    void submit(size_t offset, size_t bytes);
    // Waits until the work on every block handed over is done; throws what
    // it threw.
    void finish();

    // Buffers handed over at most at once beside the one being read into.
    static constexpr size_t kQueuedBlocks = 2;

private:
    struct Block {
        size_t buffer;
        size_t offset;
        size_t bytes;
    };

    void run();
    void wait_for(std::unique_lock<std::mutex> &lock, const std::function<bool()> &ready);
    void rethrow_failure();
    void stop();

    const size_t buffer_bytes_;
    const Work work_;
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;
    size_t current_ = 0;    // the buffer buffer() gives
    bool has_current_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Block> queued_;   // handed over, in order
    std::vector<size_t> free_;   // buffers neither queued nor current
    bool busy_ = false;          // the thread works on a block
    std::exception_ptr failure_; // what the work threw; nothing more is done then
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false}; // the thread left run()
    std::thread thread_;
};

}  // namespace zevoflac
