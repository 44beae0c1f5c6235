// Ctrl-C (SIGINT) and SIGTERM: noted, so that the work in progress stops at
// its next step and cleans up instead of dying half-way.
#pragma once

#include <pthread.h>

#include <atomic>

namespace zevoflac {

// Installs the handlers once. A second signal of the same kind takes its
// default action, so that a tool stuck somewhere can still be stopped.
// Blocking reads are not restarted: they return early and see the note.
void watch_interrupts();

// Non-zero once a signal arrived: its number.
int interrupt_signal();

// Thrown where waiting on the system was cut short by the signal.
struct Interrupted {};

// The exit status after an interrupt: 128 + the signal number (130 for
// Ctrl-C).
int interrupted_status();

// Called first on every thread the tool starts. SIGINT and SIGTERM are kept
// off it, so that they reach the main thread and end its blocking reads;
// whoever waits for this thread ends its blocking calls with wake_thread
// instead. `stop`, when given, is this thread's own note to give up (its
// owner stopping it after a failure elsewhere); it must outlive the thread.
void enter_worker_thread(const std::atomic<bool> *stop);

// True once a signal arrived, or this thread's stop note is set: a blocking
// call that returned early (EINTR) gives up then instead of trying again.
bool should_stop();

// Ends a blocking call that `thread` is in, or is about to make, with EINTR,
// through a signal of the tool's own that does nothing else. A wake-up that
// comes just before the call misses it, so a waiter sends one again and
// again until the thread has ended.
void wake_thread(pthread_t thread);

}  // namespace zevoflac
