/*
 * Keeps one status line on standard error up to date in place. Calls to update() pass through a
 * visibility test and then a rate limit before draw() writes over the previous line, and finish()
 * erases it. The flag shown_ ties them together: it tells whether there is a line to redraw or
 * wipe.
 */
#include "progress.hpp"

#include <unistd.h>

#include <string>

namespace zevoflac {

namespace {

constexpr uint64_t kLongOutputBytes = 10'000'000;
constexpr std::chrono::seconds kLongTime{2};
constexpr std::chrono::milliseconds kRedrawInterval{100};
constexpr int kBarWidth = 40;

double megabytes(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

Progress::Progress(uint64_t expected_bytes)
    : expected_bytes_(expected_bytes), terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t done_bytes) {
    if (!terminal_) return;
    const auto now = Clock::now();
    // An unknown size (0) counts as small here, so only elapsed time can bring up the line.
    if (!shown_ && expected_bytes_ <= kLongOutputBytes && now - start_ < kLongTime) return;
    if (shown_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    shown_ = true;
    draw(done_bytes);
}

void Progress::draw(uint64_t done_bytes) {
    if (expected_bytes_ == 0) {
        std::fprintf(stderr, "\r%8.1f MB decoded", megabytes(done_bytes));
    } else {
        // Capping at 1.0 keeps kBarWidth - filled from going negative, which as a size_t would be
        // a huge string length. With 25 of 40 MB done, the fraction 0.625 gives 25 '#', 15 '.' and
        // 62%.
        const double fraction =
            done_bytes >= expected_bytes_ ? 1.0
                                          : static_cast<double>(done_bytes) / static_cast<double>(expected_bytes_);
        const int filled = static_cast<int>(fraction * kBarWidth);
        const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                                std::string(static_cast<size_t>(kBarWidth - filled), '.');
        std::fprintf(stderr, "\r[%s] %3d%% %8.1f MB", bar.c_str(), static_cast<int>(fraction * 100),
                     megabytes(done_bytes));
    }
    std::fflush(stderr);
}

void Progress::finish() {
    if (!shown_) return;
    // Carriage return and erase-line leave the terminal as it was.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    // Makes a second call, such as the destructor's after an explicit finish(), do nothing.
    shown_ = false;
}

}  // namespace zevoflac
