#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"}, {SIGXCPU, "SIGXCPU"},
#ifdef SIGPOLL  // an XSI STREAMS signal, which macOS and the BSDs do not have
    {SIGPOLL, "SIGPOLL"},
#endif
#ifdef __linux__  // where power failure ends a process (other systems ignore it), and a
                  // coprocessor's stack fault that nothing raises any more
    {SIGPWR, "SIGPWR"},   {SIGSTKFLT, "SIGSTKFLT"},
#endif
};

// A signal that the run was started with ignored stays ignored, as in GNU's tools: nohup's
// SIGHUP, and SIGINT and SIGQUIT in a shell's background job, must not stop it.
void catch_unless_ignored(int signal, const struct sigaction& action) {
  struct sigaction before;
  if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  sigaction(signal, &action, nullptr);
}
}  // namespace

void catch_interrupts() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = record_interrupt;
  sigemptyset(&action.sa_mask);
  for (const named_signal& s : interrupting_signals) catch_unless_ignored(s.number, action);
#ifdef SIGRTMIN  // the real-time signals end a process too (macOS has none)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) catch_unless_ignored(s, action);
#endif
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
#ifdef SIGRTMIN
  // As the shells name them: from the nearer end of the range.
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    const int above = signal - SIGRTMIN, below = SIGRTMAX - signal;
    if (above == 0) return "SIGRTMIN";
    if (below == 0) return "SIGRTMAX";
    return above <= (SIGRTMAX - SIGRTMIN) / 2 ? "SIGRTMIN+" + std::to_string(above)
                                              : "SIGRTMAX-" + std::to_string(below);
  }
#endif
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
extern "C" void clean_up_lost_mapping(int) {
  detail::carry_out_lost_mapping_plan();
}
}  // namespace

void detail::catch_lost_mappings() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = clean_up_lost_mapping;
  sigfillset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

void detail::wait_for_the_end() {
  for (;;) ::pause();  // another thread is putting the file back and will end the process
}

void detail::end_lost_run(int status) {
  ::_exit(status);
}

}  // namespace korvant
