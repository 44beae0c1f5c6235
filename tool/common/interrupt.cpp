#include "common/interrupt.hpp"

#include <atomic>
#include <csignal>

namespace zevoflac {

namespace {

// The tool's own signal for ending another thread's blocking call; its
// default action is to be ignored, so one sent before the handler is in
// place does no harm.
constexpr int kWakeSignal = SIGURG;

// Written by the handler on whichever thread the signal reaches, read by
// every thread: an atomic, which a handler may store to when it is lock-free.
std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
thread_local const std::atomic<bool> *t_stop = nullptr;

extern "C" void note_signal(int number) { g_signal = number; }
extern "C" void note_wake(int) {}

}  // namespace

void watch_interrupts() {
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // no SA_RESTART: a blocked read returns
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    struct sigaction wake {};
    wake.sa_handler = note_wake;
    sigemptyset(&wake.sa_mask);
    sigaction(kWakeSignal, &wake, nullptr);
    // A closed pipe is reported as a failed write (EPIPE), not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
}

int interrupt_signal() { return g_signal; }

int interrupted_status() { return 128 + g_signal; }

void enter_worker_thread(const std::atomic<bool> *stop) {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    t_stop = stop;
}

bool should_stop() { return g_signal != 0 || (t_stop != nullptr && t_stop->load()); }

void wake_thread(pthread_t thread) { pthread_kill(thread, kWakeSignal); }

}  // namespace zevoflac
