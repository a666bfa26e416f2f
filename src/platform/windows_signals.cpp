#include <atomic>

#include "platform/signals.h"
#include "platform/windows_text.h"

namespace korvant {

// Windows has no signals to catch: the console tells a process of Ctrl-C, Ctrl-Break and its
// own closing through a handler that runs on a thread of its own. Each takes the
// interruption path under the number and name of the POSIX signal nearest to it, so that
// the texts and the exit status (128 + n) are those of the other builds.
namespace {
struct named_signal {
  int number;
  const char* name;
};

constexpr int hangup = 1, interrupt = 2, termination = 15, ctrl_break = 21;
constexpr named_signal interrupting_signals[] = {
    {interrupt, "SIGINT"},
    {ctrl_break, "SIGBREAK"},
    {hangup, "SIGHUP"},
    {termination, "SIGTERM"},
};

BOOL WINAPI record_console_event(DWORD event) {
  int signal = interrupt;
  switch (event) {
    case CTRL_C_EVENT:
      break;
    case CTRL_BREAK_EVENT:
      signal = ctrl_break;
      break;
    case CTRL_CLOSE_EVENT:
      signal = hangup;
      break;
    default:  // logoff, shutdown
      signal = termination;
      break;
  }
  int none = 0;
  detail::interrupt_signal.compare_exchange_strong(none, signal);
  // The process ends when this handler returns from any event but Ctrl-C and Ctrl-Break:
  // it waits for close-down, which ends the process, while the system lets it.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

LONG WINAPI take_lost_page(EXCEPTION_POINTERS* exception) {
  if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_IN_PAGE_ERROR) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  detail::carry_out_lost_mapping_plan();
}
}  // namespace

void catch_interrupts() {
  ::SetConsoleCtrlHandler(record_console_event, TRUE);
}

// Exit statuses as a POSIX shell shows those of a process that a signal ended: 128 + n.
void end_by_broken_pipe() {
  constexpr int broken_pipe = 13;
  ::ExitProcess(128 + broken_pipe);
}

void end_by_signal(int signal) {
  ::ExitProcess(static_cast<UINT>(128 + signal));
}

std::string signal_name(int signal) {
  for (const named_signal& s : interrupting_signals) {
    if (s.number == signal) return s.name;
  }
  return "signal " + std::to_string(signal);
}

void detail::catch_lost_mappings() {
  static std::atomic<bool> caught{false};
  if (!caught.exchange(true)) ::AddVectoredExceptionHandler(1, take_lost_page);
}

void detail::wait_for_the_end() {
  for (;;) ::Sleep(INFINITE);  // another thread is putting the file back and ends the process
}

void detail::end_lost_run(int status) {
  // At once: no library's exit code may run while other threads stand where the page failed.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) ::Sleep(INFINITE);
}

}  // namespace korvant
