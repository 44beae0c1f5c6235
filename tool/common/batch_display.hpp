// Standard error during a run over several inputs, some worked on at once:
// each input's lines appear in input order, never mixed with another's, and
// one progress line stands for the whole batch.
#pragma once

#include "common/progress.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zevoflac {

class BatchDisplay {
public:
    // `files` inputs. The progress line shows only when `shown`, standard
    // error is a terminal and the work is long (as for Progress); it counts
    // the inputs done, those under way by their share of the bytes expected,
    // and the output bytes of all.
    BatchDisplay(size_t files, bool shown);
    BatchDisplay(const BatchDisplay &) = delete;
    BatchDisplay &operator=(const BatchDisplay &) = delete;
    ~BatchDisplay(); // finish()

    // A line of input `index` on `out` (standard error, or standard output
    // for what a command prints there): printed at once while every earlier
    // input is done, else held until they are.
    void say(size_t index, const std::string &line, std::ostream &out = std::cerr);
    // Input `index` says nothing more; the lines held for the inputs after it
    // follow as far as they can.
    void done(size_t index);
    // Input `index`'s share of the progress line, for a pass that should
    // write `expected_bytes` (0: not known).
    std::unique_ptr<ProgressReport> part(size_t index, uint64_t expected_bytes);
    // Redraws the progress line when it is due; any thread may call it.
    void draw_if_due();
    // Wipes the progress line and prints whatever is still held.
    void finish();

private:
    struct Line {
        std::ostream *out;
        std::string text;
    };
    struct File {
        std::vector<Line> held;
        bool done = false;
        std::atomic<uint64_t> expected_bytes{0};
        std::atomic<uint64_t> done_bytes{0};
    };
    class Part;
    using Clock = std::chrono::steady_clock;

    void print(const Line &line); // with the lock held
    void wipe();                         // with the lock held

    const size_t count_;
    std::unique_ptr<File[]> files_;
    const bool terminal_;
    const Clock::time_point start_;
    std::mutex mutex_; // standard error, and everything below
    size_t front_ = 0; // the first input not done: its lines go out at once
    bool shown_ = false;
    Clock::time_point last_draw_{};
};

// What the work on one input is given: where its lines and its progress go.
class FileReport {
public:
    // `alone`: the run's only input, which gets a progress bar of its own.
    FileReport(BatchDisplay &display, size_t index, bool alone);

    void say(const std::string &line, std::ostream &out = std::cerr);
    // The display of this input's pass: its own bar (Progress, with
    // `shown` and `source`) when it is alone, else its share in the batch's.
    std::unique_ptr<ProgressReport> progress(uint64_t expected_bytes, bool shown, ProgressSource source);

private:
    BatchDisplay &display_;
    size_t index_;
    bool alone_;
};

}  // namespace zevoflac
