/*
 * Passes blocks from a reading thread to one worker thread and back through buffer indices. An
 * index goes from free_ to current_, into queued_ on submit(), and back to free_ once run() has
 * done the work. One mutex guards the lists and the failure, and one condition variable announces
 * changes in both directions. The caller alternates buffer() and submit(), then calls finish() to
 * learn of a late failure.
 */
#include "commands/block_worker.hpp"

#include "common/interrupt.hpp"

#include <chrono>
#include <utility>

namespace zevoflac {

namespace {

// How often a wait looks at the interrupt note, and how often a thread being
// stopped is woken again.
constexpr std::chrono::milliseconds kPoll{10};

}  // namespace

BlockWorker::BlockWorker(size_t buffer_bytes, Work work, bool threaded)
    : buffer_bytes_(buffer_bytes), work_(std::move(work)) {
    // With kQueuedBlocks at 2 this makes three buffers: two handed over and one being read into.
    const size_t count = threaded ? kQueuedBlocks + 1 : 1;
    for (size_t i = 0; i < count; ++i) buffers_.emplace_back(new unsigned char[buffer_bytes_]);
    if (!threaded) {
        has_current_ = true;
        return;
    }
    // Filled as 2, 1, 0, since buffer() takes from the back and so begins with buffer 0.
    for (size_t i = 0; i < count; ++i) free_.push_back(count - 1 - i);
    thread_ = std::thread([this] { run(); });
}

BlockWorker::~BlockWorker() { stop(); }

unsigned char *BlockWorker::buffer() {
    if (!has_current_) {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for(lock, [&] { return !free_.empty() || failure_; });
        // Looked at before taking a buffer, because a failed block's buffer is free again and
        // would otherwise be handed out.
        rethrow_failure();
        current_ = free_.back();
        free_.pop_back();
        has_current_ = true;
    }
    return buffers_[current_].get();
}

void BlockWorker::submit(size_t offset, size_t bytes) {
    if (bytes == 0) return; // the buffer stays the one to read into
    if (!thread_.joinable()) {
        work_(buffers_[current_].get() + offset, bytes);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rethrow_failure();
        queued_.push_back({current_, offset, bytes});
    }
    has_current_ = false;
    changed_.notify_all();
}

void BlockWorker::finish() {
    if (!thread_.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_for(lock, [&] { return (queued_.empty() && !busy_) || failure_; });
    }
    // The wait above comes first because run() leaves on stop_ without looking at what is queued.
    // After the join, failure_ can be read without the lock.
    stop();
    rethrow_failure();
}

void BlockWorker::run() {
    enter_worker_thread(&stop_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !queued_.empty() || stop_; });
        if (stop_) break;
        const Block block = queued_.front();
        queued_.pop_front();
        busy_ = true;
        // The work runs unlocked, so the reader can go on taking and submitting buffers meanwhile.
        lock.unlock();
        std::exception_ptr failed;
        try {
            work_(buffers_[block.buffer].get() + block.offset, block.bytes);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        busy_ = false;
        free_.push_back(block.buffer);
        if (failed && !failure_) {
            // Nothing after a failed block is done: the output would have a gap.
            failure_ = failed;
            for (const Block &dropped : queued_) free_.push_back(dropped.buffer);
            queued_.clear();
        }
        changed_.notify_all();
    }
    ended_ = true;
    changed_.notify_all();
}

void BlockWorker::wait_for(std::unique_lock<std::mutex> &lock, const std::function<bool()> &ready) {
    while (!changed_.wait_for(lock, kPoll, ready))
        if (should_stop()) throw Interrupted();
}

void BlockWorker::rethrow_failure() {
    if (failure_) std::rethrow_exception(failure_);
}

// Does nothing once the thread is joined, so the destructor may follow finish().
void BlockWorker::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, or the thread could test it, miss the notification and then sleep
        // on.
        stop_ = true;
    }
    changed_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    // The block being worked on may wait in a write that only a wake-up ends.
    while (!changed_.wait_for(lock, kPoll, [&] { return ended_.load(); })) wake_thread(thread_.native_handle());
    lock.unlock();
    thread_.join();
}

}  // namespace zevoflac
