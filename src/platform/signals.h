#pragma once

#include <signal.h>

#include <string>

namespace korvant {

// Makes SIGINT, SIGTERM and SIGHUP only record their arrival, so that the run can end through
// its one close-down path; ignores SIGPIPE so that a closed output shows as a write error, and
// SIGXFSZ so that a write past the file size limit fails (EFBIG) as a full disk does.
void catch_interrupts();

// A read of the mapped backup that the file can no longer satisfy (another program cut it
// short) raises SIGBUS, from which there is no return. From catch_lost_mapping() on, that
// signal does what close-down would, with async-signal-safe calls only: removes the named
// temporary new file if there is one, renames the backup back to the message file's name
// without replacing anything, writes the abort text and the line that says how that went,
// and ends the process with status 1. Paths or texts too long for its fixed buffers leave
// the backup where it is and say so. When several threads fault at once, one of them does
// this and the others wait for the end.
struct lost_mapping_plan {
  std::string abort_text;
  std::string temp_name;    // empty when the new file has no name
  std::string backup_name;  // empty when the input was not moved
  std::string message_name;
  std::string restored_text;  // the rename back worked
  std::string appeared_text;  // something stands at the message file's name
  std::string stranded_text;  // the rename back failed for another reason
  std::string cursor_restore;
  int fd = 1;        // the screen's descriptor for the texts, or -1 when none is shown
  int copy_fd = -1;  // where each text's lines go as well, after "korvant: ", or -1
};
void catch_lost_mapping(const lost_mapping_plan& plan);
// From now on SIGBUS moves nothing: the run is complete, or close-down has taken over.
void release_lost_mapping();

// The signal that interrupted the run, or 0.
int interrupt_received();

// Throws interruption when a signal has arrived. Cheap enough for every piece.
inline void check_interrupt();

namespace detail {
[[noreturn]] void throw_interrupt(int signal);
extern volatile sig_atomic_t interrupt_signal;
}  // namespace detail

inline void check_interrupt() {
  if (detail::interrupt_signal != 0) detail::throw_interrupt(detail::interrupt_signal);
}

}  // namespace korvant
