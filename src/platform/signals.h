#pragma once

#include <string>

namespace korvant {

// Makes SIGINT, SIGTERM and SIGHUP only record their arrival, so that the run can end through
// its one close-down path, and ignores SIGPIPE so that a closed output shows as a write error.
void catch_interrupts();

// A read of the mapped backup that the file can no longer satisfy (another program cut it
// short) raises SIGBUS, from which there is no return. From then on, that signal does what
// close-down would: it removes the files registered below, writes `message` to standard
// output and ends the process with status 1.
void catch_lost_mapping(const std::string& message);
// Registers a file for that last cleanup, or takes it off again. A fixed number of names is
// kept; names beyond that, or too long for a slot, are left to the ordinary close-down.
void remove_if_mapping_lost(const std::string& path);
void keep_if_mapping_lost(const std::string& path);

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
