/*
 * Keeps the output of inputs worked on at once in order. Lines go through say, which prints those
 * of the input at front_ and holds the others until done moves front_ on to them. Byte counts take
 * another path: a Part stores them in atomics without the lock, and draw_if_due sums them into one
 * progress line. The mutex guards front_, the held lines and the drawing, and finish prints what
 * is left.
 */
#include "common/batch_display.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace zevoflac {

class BatchDisplay::Part final : public ProgressReport {
public:
    Part(BatchDisplay &display, size_t index, uint64_t expected_bytes) : display_(display), file_(display.files_[index]) {
        file_.expected_bytes = expected_bytes;
    }
    void update(uint64_t done_bytes) override {
        file_.done_bytes = done_bytes;
        display_.draw_if_due();
    }
    // The line stands for the whole batch, so one pass ending must not wipe it.
    void finish() override {}

private:
    BatchDisplay &display_;
    File &file_;
};

BatchDisplay::BatchDisplay(size_t files, bool shown)
    : count_(files), files_(new File[files]), terminal_(shown && ::isatty(STDERR_FILENO) == 1),
      start_(Clock::now()) {}

BatchDisplay::~BatchDisplay() { finish(); }

void BatchDisplay::say(size_t index, const std::string &line, std::ostream &out) {
    std::lock_guard<std::mutex> lock(mutex_);
    // What was held for this input went out when front_ reached it, so printing directly keeps its
    // lines in order.
    if (index == front_)
        print(Line{&out, line});
    else
        files_[index].held.push_back(Line{&out, line});
}

void BatchDisplay::done(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    files_[index].done = true;
    // With inputs 1 and 2 done while 0 runs, front_ stays 0. Then done(0) moves it through 1 and 2
    // to 3, printing the held lines of each, and stops there if 3 is still running.
    while (front_ < count_ && files_[front_].done) {
        ++front_;
        if (front_ == count_) break;
        for (const Line &line : files_[front_].held) print(line);
        files_[front_].held.clear();
    }
}

std::unique_ptr<ProgressReport> BatchDisplay::part(size_t index, uint64_t expected_bytes) {
    return std::make_unique<Part>(*this, index, expected_bytes);
}

void BatchDisplay::draw_if_due() {
    if (!terminal_) return;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return; // another thread is printing or drawing
    const Clock::time_point now = Clock::now();
    // Since wipe clears shown_, the first draw after a printed line does not wait for the
    // interval.
    if (shown_ && now - last_draw_ < kRedrawInterval) return;
    double fraction = 0;
    uint64_t expected = 0, done_bytes = 0;
    size_t done_files = 0;
    for (size_t i = 0; i < count_; ++i) {
        const File &file = files_[i];
        const uint64_t file_expected = file.expected_bytes, file_done = file.done_bytes;
        expected += file_expected;
        done_bytes += file_done;
        if (file.done) {
            ++done_files;
            // A done input counts whole whatever its byte counts say. Of four inputs, one done and
            // one half written give 1.5 / 4, shown as 37%.
            fraction += 1;
        } else if (file_expected != 0) {
            fraction += std::min(1.0, static_cast<double>(file_done) / static_cast<double>(file_expected));
        }
    }
    if (!shown_ && expected <= kLongOutputBytes && now - start_ < kLongTime) return;
    shown_ = true;
    last_draw_ = now;
    char figures[96];
    std::snprintf(figures, sizeof figures, " %3d%% %zu of %zu files, %.1f MB",
                  static_cast<int>(fraction / static_cast<double>(count_) * 100), done_files, count_,
                  static_cast<double>(done_bytes) / 1e6);
    std::fprintf(stderr, "\r%s",
                 progress_bar_line(fraction / static_cast<double>(count_), figures, terminal_columns()).c_str());
    std::fflush(stderr);
}

void BatchDisplay::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    wipe();
    for (; front_ < count_; ++front_) {
        for (const Line &line : files_[front_].held) print(line);
        files_[front_].held.clear();
    }
}

void BatchDisplay::print(const Line &line) {
    // Without this the text would start at the end of the progress line.
    wipe();
    *line.out << line.text << std::endl;
}

void BatchDisplay::wipe() {
    if (!shown_) return;
    // Carriage return and erase-line leave the terminal as it was; the next
    // draw puts the line back under what was printed.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

FileReport::FileReport(BatchDisplay &display, size_t index, bool alone)
    : display_(display), index_(index), alone_(alone) {}

void FileReport::say(const std::string &line, std::ostream &out) { display_.say(index_, line, out); }

std::unique_ptr<ProgressReport> FileReport::progress(uint64_t expected_bytes, bool shown, ProgressSource source) {
    if (alone_) return std::make_unique<Progress>(expected_bytes, shown, std::move(source));
    return display_.part(index_, expected_bytes);
}

}  // namespace zevoflac
