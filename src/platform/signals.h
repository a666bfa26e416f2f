#pragma once

namespace korvant {

// Makes SIGINT, SIGTERM and SIGHUP only record their arrival, so that the run can end through
// its one close-down path, and ignores SIGPIPE so that a closed output shows as a write error.
void catch_interrupts();

// The number of the first interruption signal that arrived, or 0.
int pending_interrupt();

// Throws the interruption's abort when a signal has arrived. Cheap enough for every piece.
inline void check_interrupt();

namespace detail {
[[noreturn]] void throw_interrupt(int signal);
extern volatile int interrupt_signal;
}  // namespace detail

inline void check_interrupt() {
  if (detail::interrupt_signal != 0) detail::throw_interrupt(detail::interrupt_signal);
}

}  // namespace korvant
