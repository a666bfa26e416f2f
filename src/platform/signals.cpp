#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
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

namespace {
// The handler may neither allocate nor lock, so the names live in fixed slots.
constexpr int lost_slots = 128;
constexpr std::size_t lost_path_size = 4096;
char lost_paths[lost_slots][lost_path_size];
volatile sig_atomic_t lost_slot_used[lost_slots];
char lost_message[1024];
std::size_t lost_message_size = 0;

extern "C" void clean_up_lost_mapping(int) {
  for (int i = 0; i < lost_slots; ++i) {
    if (lost_slot_used[i]) ::unlink(lost_paths[i]);
  }
  ssize_t ignored = ::write(STDOUT_FILENO, lost_message, lost_message_size);
  (void)ignored;
  ::_exit(1);
}
}  // namespace

void catch_lost_mapping(const std::string& message) {
  lost_message_size = std::min(message.size(), sizeof lost_message);
  std::memcpy(lost_message, message.data(), lost_message_size);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = clean_up_lost_mapping;
  sigfillset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

void remove_if_mapping_lost(const std::string& path) {
  if (path.size() >= lost_path_size) return;
  for (int i = 0; i < lost_slots; ++i) {
    if (lost_slot_used[i]) continue;
    std::memcpy(lost_paths[i], path.c_str(), path.size() + 1);
    lost_slot_used[i] = 1;
    return;
  }
}

void keep_if_mapping_lost(const std::string& path) {
  for (int i = 0; i < lost_slots; ++i) {
    if (lost_slot_used[i] && path == lost_paths[i]) lost_slot_used[i] = 0;
  }
}

}  // namespace korvant
