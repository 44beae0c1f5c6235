#include "common/interrupt.hpp"

#include <csignal>

namespace zevoflac {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void note_signal(int number) { g_signal = number; }

}  // namespace

void watch_interrupts() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // no SA_RESTART: a blocked read returns
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed pipe is reported as a failed write (EPIPE), not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
}

int interrupt_signal() { return g_signal; }

int interrupted_status() { return 128 + g_signal; }

}  // namespace zevoflac
