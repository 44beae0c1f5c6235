/*
 * Draws one status line on standard error that overwrites itself as the work goes on. update() is
 * the gate: it drops calls until the work counts as long, and then those that come too soon after
 * the last drawing. What passes goes to draw(), which measures the terminal anew each time. shown_
 * records that a line is on the screen, so finish() erases only what was drawn and may be called
 * twice.
 */
#include "common/progress.hpp"

#include "common/position.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace zevoflac {

namespace {

constexpr int kWidestBar = 50;
constexpr int kDefaultColumns = 80;

double megabytes(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

}  // namespace

int terminal_columns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

// With 80 columns and 12 bytes of figures, 65 cells are left after the brackets and the free
// column; the bar takes 50 of them, and a fraction of 0.5 fills 25. The fraction must lie between
// 0 and 1, or one of the two string lengths goes negative.
std::string progress_bar_line(double fraction, const std::string &figures, int columns) {
    const int room = columns - 1 - static_cast<int>(figures.size()) - 2;
    // The clamp matters because draw() passes what the name left over, which can be negative on a
    // very narrow terminal.
    if (room < 5) return figures.substr(1, static_cast<size_t>(std::max(columns - 1, 0)));
    const int width = room < kWidestBar ? room : kWidestBar;
    const int filled = static_cast<int>(fraction * width);
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
           "]" + figures;
}

Progress::Progress(uint64_t expected_bytes, bool shown, ProgressSource source)
    : expected_bytes_(expected_bytes), source_(std::move(source)), terminal_(shown && isatty(STDERR_FILENO) == 1),
      start_(Clock::now()) {}

Progress::~Progress() { finish(); }

void Progress::update(uint64_t done_bytes) {
    if (!terminal_) return;
    const auto now = Clock::now();
    // An unknown size counts as 0 here, so only the time spent can bring up the line.
    if (!shown_ && expected_bytes_ <= kLongOutputBytes && now - start_ < kLongTime) return;
    if (shown_ && now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    shown_ = true;
    draw(done_bytes);
}

void Progress::draw(uint64_t done_bytes) {
    // The line never reaches the last column, where some terminals wrap.
    const int columns = terminal_columns();
    char figures[128];
    std::string note = source_.note ? source_.note() : std::string();
    if (!note.empty()) note = ", " + note;
    // The name first, its end kept when it would take more than half the
    // line.
    std::string line;
    if (!source_.name.empty()) {
        const size_t most = static_cast<size_t>(columns / 2 > 8 ? columns / 2 : 8);
        // At 80 columns a long name keeps its last 37 bytes behind the dots, 40 in all.
        line = source_.name.size() <= most ? source_.name : "..." + source_.name.substr(source_.name.size() - most + 3);
        line += ": ";
    }
    if (expected_bytes_ == 0) {
        if (source_.rate != 0 && source_.frame_bytes != 0) {
            line += clock_time(done_bytes / source_.frame_bytes, source_.rate) + " decoded";
        } else {
            std::snprintf(figures, sizeof figures, "%.1f MB decoded", megabytes(done_bytes));
            line += figures;
        }
        if (const std::optional<uint64_t> source_bytes = source_.bytes ? source_.bytes() : std::nullopt) {
            std::snprintf(figures, sizeof figures, ", %.1f MB %s", megabytes(*source_bytes), source_.word);
            line += figures;
        }
        line += note;
    } else {
        const double fraction =
            done_bytes >= expected_bytes_ ? 1.0
                                          : static_cast<double>(done_bytes) / static_cast<double>(expected_bytes_);
        std::snprintf(figures, sizeof figures, " %3d%% %.1f MB", static_cast<int>(fraction * 100),
                      megabytes(done_bytes));
        line += progress_bar_line(fraction, figures + note, columns - static_cast<int>(line.size()));
    }
    std::fprintf(stderr, "\r%.*s", columns - 1, line.c_str());
    std::fflush(stderr);
}

void Progress::finish() {
    if (!shown_) return;
    // Carriage return and erase-line leave the terminal as it was.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace zevoflac
