// A progress bar on standard error for long decodes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace zevoflac {

// What the display says of a decode whose output size is not known (a live
// stream, a chunked answer, a stream without a total): the time decoded and
// how far the source has come.
struct ProgressSource {
    std::string name;         // what is decoded, put first on the line; "" for none
    uint32_t rate = 0;        // sample frames per second; 0 leaves the time out
    uint64_t frame_bytes = 0; // output bytes per sample frame
    // The source's bytes so far (received, for a download); null or nullopt
    // leaves them out.
    std::function<std::optional<uint64_t>()> bytes;
    const char *word = "read"; // what those bytes are: "read", "received"
    // A few words more for the end of the line ("resumed 2 times"); null or
    // "" for none.
    std::function<std::string()> note;
};

// When a display shows itself at all (only for long work: more output than
// this, or more time spent), and how often it is redrawn.
inline constexpr uint64_t kLongOutputBytes = 10'000'000;
inline constexpr std::chrono::seconds kLongTime{2};
inline constexpr std::chrono::milliseconds kRedrawInterval{100};

// What a pass says of how far it has come: the output bytes done so far,
// and that it is over.
class ProgressReport {
public:
    virtual ~ProgressReport() = default;
    virtual void update(uint64_t done_bytes) = 0;
    virtual void finish() = 0;
};

// Shows nothing unless standard error is a terminal, and there only once the
// work is long: more than 10 MB expected, or more than 2 s spent. The bar is
// redrawn at most ten times a second and wiped by finish() (or destruction),
// so that a short decode, a pipe or a log file never sees it. Each line fits
// the terminal's width as it is when drawn.
class Progress final : public ProgressReport {
public:
    // `expected_bytes` 0: the output size is not known; instead of a bar
    // and a percentage, the line then shows the time decoded and the
    // source's bytes as `source` gives them ("0:01:23.456 decoded, 3.4 MB
    // received"), or the output bytes done when it gives neither.
    // `shown` false keeps it quiet whatever standard error is.
    explicit Progress(uint64_t expected_bytes, bool shown = true, ProgressSource source = {});
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;
    ~Progress() override;

    void update(uint64_t done_bytes) override;
    void finish() override;

private:
    using Clock = std::chrono::steady_clock;

    void draw(uint64_t done_bytes);

    const uint64_t expected_bytes_;
    const ProgressSource source_;
    const bool terminal_;
    const Clock::time_point start_;
    Clock::time_point last_draw_{};
    bool shown_ = false;
};

// The terminal's width in columns; 80 when it does not say.
int terminal_columns();

// A progress line for `fraction` done, [####....] followed by `figures`
// (" 42% 12.3 MB"), that fits `columns` (the last column left free, where some
// terminals wrap); the figures alone, without their first space, where the
// bar has no room.
std::string progress_bar_line(double fraction, const std::string &figures, int columns);

}  // namespace zevoflac
