#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace korvant {

namespace {
extern "C" void record_interrupt(int signal) {
  // Only the first signal counts; the close-down path does the rest.
  int none = 0;
  detail::interrupt_signal.compare_exchange_strong(none, signal);
}

struct named_signal {
  int number;
  const char* name;
};

constexpr named_signal interrupting_signals[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},
#ifdef SIGPOLL  // an XSI STREAMS signal, which macOS and the BSDs do not have
    {SIGPOLL, "SIGPOLL"},
#endif
};
}  // namespace

void catch_interrupts() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = record_interrupt;
  sigemptyset(&action.sa_mask);
  for (const named_signal& s : interrupting_signals) sigaction(s.number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

void end_by_broken_pipe() {
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
  ::raise(SIGPIPE);
  ::_exit(128 + SIGPIPE);  // not reached: the signal's default action ends the process
}

std::string signal_name(int signal) {
  for (const named_signal& s : interrupting_signals) {
    if (s.number == signal) return s.name;
  }
  return "signal " + std::to_string(signal);
}

void end_by_signal(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // a signal whose default action does not end the process
}

namespace {
// The guard that SIGBUS acts on, and whether it may: idle, nothing to do; ready, the guard's
// plan is complete; running, a thread is carrying it out. Lock-free atomics, so safe in a
// handler; the guard is published before `ready` is stored, and read after it is seen.
enum : int { lost_idle, lost_ready, lost_running };
std::atomic<int> lost_state{lost_idle};
std::atomic<lost_mapping_guard*> armed_guard{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<lost_mapping_guard*>::is_always_lock_free);

void write_bytes(int fd, const char* bytes, std::size_t size) {
  ssize_t ignored = ::write(fd, bytes, size);
  (void)ignored;
}

// The text on the screen, and its non-empty lines after "korvant: " on the copy's stream.
void write_text(const lost_mapping_plan& plan, const std::string& text) {
  if (plan.fd >= 0) write_bytes(plan.fd, text.data(), text.size());
  if (plan.copy_fd < 0) return;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    if (end > at) {
      write_bytes(plan.copy_fd, "korvant: ", 9);
      write_bytes(plan.copy_fd, text.data() + at, end - at + 1);
    }
    at = end + 1;
  }
}

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();  // another thread is putting the file back and will end the process
}

extern "C" void clean_up_lost_mapping(int) {
  int state = lost_state.exchange(lost_running);
  if (state == lost_running) wait_for_the_end();
  if (state == lost_ready) {
    const lost_mapping_plan& plan = armed_guard.load()->plan();
    write_text(plan, plan.abort_text);
    if (!plan.temp_name.empty()) ::unlink(plan.temp_name.c_str());
    // Without a backup (the input was read where it stands) there is nothing to move back.
    if (!plan.backup_name.empty()) {
      int error = rename_no_replace(plan.backup_name, plan.message_name);
      if (error == 0) sync_directory(plan.directory);
      write_text(plan, error == 0        ? plan.restored_text
                       : error == EEXIST ? plan.appeared_text
                                         : plan.stranded_text);
    }
    if (plan.fd >= 0) write_bytes(plan.fd, plan.cursor_restore.data(), plan.cursor_restore.size());
  }
  ::_exit(1);
}
}  // namespace

lost_mapping_guard::lost_mapping_guard(lost_mapping_plan plan) : plan_(std::move(plan)) {
  armed_guard.store(this);
  // Everything above is in place before the handler, in any thread, may read it.
  lost_state.store(lost_ready);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = clean_up_lost_mapping;
  sigfillset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

void lost_mapping_guard::release() {
  if (armed_guard.load() != this) return;
  int ready = lost_ready;
  if (!lost_state.compare_exchange_strong(ready, lost_idle) && ready == lost_running) {
    // A worker is carrying out the plan from this guard's buffers; it ends the process.
    wait_for_the_end();
  }
  armed_guard.store(nullptr);
}

}  // namespace korvant
