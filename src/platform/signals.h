#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

namespace korvant {

// Makes every signal that would end the process and that a program may catch (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, Linux's
// SIGPWR and SIGSTKFLT, and the real-time signals, where the system has them) only record its
// arrival, so that the run can end through its one close-down path, unless the process was
// started with it ignored; ignores SIGPIPE so that a closed output shows as a write error, and
// SIGXFSZ so that a write past the file size limit fails (EFBIG) as a full disk does.
void catch_interrupts();

// Ends the process the way a write to a pipe that nobody reads ends a program that does not
// ignore SIGPIPE: killed by SIGPIPE. For after close-down, once nothing is left to undo.
[[noreturn]] void end_by_broken_pipe();

// What a read of the mapped input (the backup, or the file that -c, -l and -o read where it
// stands) that the file can no longer satisfy (another program cut it short) must do: that
// raises SIGBUS, from which there is no return, so the handler does what close-down would,
// with async-signal-safe calls only.
struct lost_mapping_plan {
  // A text as the screen shows it, and as its copy on `copy_fd` goes (or empty).
  struct shown_text {
    std::string screen;
    std::string copy;
  };
  shown_text abort_text;
  std::string temp_name;    // empty when the new file has no name
  std::string backup_name;  // empty when the input was not moved
  std::string message_name;
  std::string directory;     // of the message file: synced after the rename back
  shown_text restored_text;  // the rename back worked
  shown_text appeared_text;  // something stands at the message file's name
  shown_text stranded_text;  // the rename back failed for another reason
  std::string cursor_restore;
  int fd = 1;           // the screen's descriptor for the texts, or -1 when none is shown
  int copy_fd = -1;     // where each text's copy goes as well, or -1
  int exit_status = 1;  // of the process, once the plan is carried out
};

// While it is armed, SIGBUS carries out its plan: removes the named temporary new file if
// there is one, renames the backup back to the message file's name without replacing
// anything (and syncs the directory), writes the abort text and the line that says how that
// went, and ends the process with the plan's exit status. When several threads fault at once,
// one of them does this and the others wait for the end. One guard is armed at a time; a SIGBUS
// after the first guard was released ends the process with status 1 and no text (nothing is mapped
// then), one before any guard was armed as SIGBUS does by default.
class lost_mapping_guard {
 public:
  explicit lost_mapping_guard(lost_mapping_plan plan);
  lost_mapping_guard(const lost_mapping_guard&) = delete;
  lost_mapping_guard& operator=(const lost_mapping_guard&) = delete;
  ~lost_mapping_guard() { release(); }

  // From now on SIGBUS moves nothing: the run is complete, or close-down has taken over.
  // Safe to call more than once.
  void release();

  // The handler reads the plan's strings in place: it may neither allocate nor lock, and the
  // plan never changes while the guard lives.
  const lost_mapping_plan& plan() const { return plan_; }

 private:
  const lost_mapping_plan plan_;
};

// A signal (one of those catch_interrupts() names) asked the run to stop.
class interruption : public std::runtime_error {
 public:
  explicit interruption(int signal);

  int signal() const { return signal_; }

 private:
  int signal_;
};

// The signal that interrupted the run, or 0.
int interrupt_received();

// The signal's name as the user knows it ("SIGINT").
std::string signal_name(int signal);

// Ends the process as `signal` ends it by default, once close-down has put everything back, so
// that a parent sees it die by that signal and a shell loop stops (the shell shows 128 + n).
[[noreturn]] void end_by_signal(int signal);

// Throws interruption when a signal has arrived. Cheap enough for every piece.
inline void check_interrupt();

namespace detail {
[[noreturn]] void throw_interrupt(int signal);

// What each platform gives the lost_mapping_guard: a handler for a read of a lost page (POSIX:
// SIGBUS; Windows: EXCEPTION_IN_PAGE_ERROR) that calls carry_out_lost_mapping_plan(), in place
// once a guard is armed; a wait for the thread that carries out the plan to end the
// process; and that end, with the status given, at once. All of it async-signal-safe.
void catch_lost_mappings();
[[noreturn]] void carry_out_lost_mapping_plan();
[[noreturn]] void wait_for_the_end();
[[noreturn]] void end_lost_run(int status);

// Set by the handler, read by every worker thread: a lock-free atomic is both signal-safe
// and free of data races between threads, which volatile sig_atomic_t is not.
extern std::atomic<int> interrupt_signal;
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace detail

inline void check_interrupt() {
  int signal = detail::interrupt_signal.load(std::memory_order_relaxed);
  if (signal != 0) detail::throw_interrupt(signal);
}

}  // namespace korvant
