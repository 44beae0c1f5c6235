// Ctrl-C (SIGINT) and SIGTERM: noted, so that the work in progress stops at
// its next step and cleans up instead of dying half-way.
#pragma once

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

}  // namespace zevoflac
