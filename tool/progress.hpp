// A progress bar on standard error for long decodes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zevoflac {

// Shows nothing unless standard error is a terminal, and there only once the
// work is long: more than 10 MB expected, or more than 2 s spent. The bar is
// redrawn at most ten times a second and wiped by finish() (or destruction),
// so that a short decode, a pipe or a log file never sees it. Each line fits
// the terminal's width as it is when drawn.
class Progress {
public:
    // `expected_bytes` 0: the output size is not known; the bar then shows
    // only the bytes done.
    // `shown` false keeps it quiet whatever standard error is.
    explicit Progress(uint64_t expected_bytes, bool shown = true);
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress();

    void update(uint64_t done_bytes);
    void finish();

private:
    using Clock = std::chrono::steady_clock;

    void draw(uint64_t done_bytes);

    const uint64_t expected_bytes_;
    const bool terminal_;
    const Clock::time_point start_;
    Clock::time_point last_draw_{};
    bool shown_ = false;
};

}  // namespace zevoflac
