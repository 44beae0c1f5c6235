#include "input/arrival_wait.hpp"

#include <algorithm>
#include <ctime>

namespace zevoflac {

namespace {

constexpr int kShortestPauseMs = 2;
constexpr int kLongestPauseMs = 20;

}  // namespace

void ArrivalWait::pause() {
    pause_ms_ = pause_ms_ == 0 ? kShortestPauseMs : std::min(2 * pause_ms_, kLongestPauseMs);
    timespec duration{};
    duration.tv_nsec = static_cast<long>(pause_ms_) * 1'000'000;
    // A signal handled by this thread ends the sleep with EINTR; the caller
    // looks at the interrupt note next. One handled by another thread of the
    // process (the host's transfer threads) is seen after this sleep.
    ::nanosleep(&duration, nullptr);
}

void ArrivalWait::reset() { pause_ms_ = 0; }

}  // namespace zevoflac
