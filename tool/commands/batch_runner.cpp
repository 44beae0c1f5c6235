#include "commands/batch_runner.hpp"

#include "common/interrupt.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zevoflac {

namespace {

// How often the waiting thread redraws the progress line, looks at the
// interrupt note, and wakes the threads it is stopping.
constexpr std::chrono::milliseconds kPoll{50};

}  // namespace

unsigned available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

int run_batch(size_t count, unsigned jobs, bool progress_shown, const FileJob &job) {
    BatchDisplay display(count, progress_shown && count > 1);
    std::vector<FileStatus> statuses(count, FileStatus::Ok);
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t index = next++; index < count && interrupt_signal() == 0; index = next++) {
            FileReport report(display, index, count == 1);
            statuses[index] = job(index, report);
            display.done(index);
        }
    };

    const size_t threads = std::min<size_t>(std::max(1u, jobs), count);
    if (threads <= 1) {
        work();
    } else {
        std::mutex mutex;
        std::condition_variable ended;
        size_t running = threads;
        std::vector<std::thread> workers;
        for (size_t t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                enter_worker_thread(nullptr);
                work();
                std::lock_guard<std::mutex> lock(mutex);
                --running;
                ended.notify_all();
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, kPoll, [&] { return running == 0; })) {
            display.draw_if_due();
            // Interrupts come to this thread; the workers see the note at
            // their next step, and a blocking call of theirs ends on a wake-up.
            if (interrupt_signal() != 0)
                for (std::thread &worker : workers) wake_thread(worker.native_handle());
        }
        lock.unlock();
        for (std::thread &worker : workers) worker.join();
    }
    display.finish();

    if (interrupt_signal() != 0) return interrupted_status();
    if (std::find(statuses.begin(), statuses.end(), FileStatus::Unusable) != statuses.end()) return 2;
    const bool failed = std::any_of(statuses.begin(), statuses.end(), [](FileStatus s) { return s != FileStatus::Ok; });
    return failed ? 1 : 0;
}

}  // namespace zevoflac
