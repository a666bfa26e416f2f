#include "platform/signals.h"

#include <signal.h>

#include <cstring>
#include <string>

#include "platform/run_abort.h"

namespace korvant {

namespace detail {
volatile int interrupt_signal = 0;

void throw_interrupt(int signal) {
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  throw run_abort(std::string("\nProgram Aborted.  Interrupted by ") + name + ".\n\n", {}, signal);
}
}  // namespace detail

namespace {
extern "C" void record_interrupt(int signal) {
  // Only the first signal counts; the close-down path does the rest.
  if (detail::interrupt_signal == 0) detail::interrupt_signal = signal;
}
}  // namespace

void catch_interrupts() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = record_interrupt;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int pending_interrupt() {
  return detail::interrupt_signal;
}

}  // namespace korvant
