/*
 * Turns a signal number into an exception that carries it, and reads the shared atomic, which is 0
 * until one is stored.
 */
#include <string>

#include "platform/signals.h"

namespace korvant {

namespace detail {
std::atomic<int> interrupt_signal{0};

void throw_interrupt(int signal) {
  throw interruption(signal);
}
}  // namespace detail

interruption::interruption(int signal)
    : std::runtime_error("interrupted by signal " + std::to_string(signal)), signal_(signal) {}

int interrupt_received() {
  return detail::interrupt_signal.load();
}

}  // namespace korvant
