#include "platform/signals.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_error.h"

namespace korvant {

namespace detail {
volatile sig_atomic_t interrupt_signal = 0;

void throw_interrupt(int signal) {
  throw interruption(signal);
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
  ::signal(SIGXFSZ, SIG_IGN);
}

int interrupt_received() {
  return detail::interrupt_signal;
}

namespace {
// The handler may neither allocate nor lock, so the plan lives in fixed buffers.
struct fixed_text {
  char bytes[4096];
  std::size_t size;
  bool set(const std::string& text) {
    if (text.size() >= sizeof bytes) return false;
    std::memcpy(bytes, text.c_str(), text.size() + 1);
    size = text.size();
    return true;
  }
};

struct lost_mapping_buffers {
  fixed_text abort_text, temp_name, backup_name, message_name;
  fixed_text restored_text, appeared_text, stranded_text, cursor_restore;
  bool paths_fit;
};
lost_mapping_buffers lost;
int lost_fd = STDOUT_FILENO;
int lost_copy_fd = -1;
// 0: SIGBUS just ends the process; 1: armed, the plan is in place; 2: a thread is carrying
// it out. Changed with atomic exchanges, which are lock-free and so safe in a handler.
constexpr int lost_idle = 0, lost_ready = 1, lost_running = 2;
int lost_state = lost_idle;

void write_bytes(int fd, const char* bytes, std::size_t size) {
  ssize_t ignored = ::write(fd, bytes, size);
  (void)ignored;
}

// The text on the screen, and its non-empty lines after "korvant: " on the copy's stream.
void write_text(const fixed_text& t) {
  if (lost_fd >= 0) write_bytes(lost_fd, t.bytes, t.size);
  if (lost_copy_fd < 0) return;
  for (std::size_t at = 0; at < t.size;) {
    std::size_t end = at;
    while (end < t.size && t.bytes[end] != '\n') ++end;
    if (end > at) {
      write_bytes(lost_copy_fd, "korvant: ", 9);
      write_bytes(lost_copy_fd, t.bytes + at, end - at + 1);
    }
    at = end + 1;
  }
}

int rename_back() {
  if (::renameat2(AT_FDCWD, lost.backup_name.bytes, AT_FDCWD, lost.message_name.bytes,
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(lost.backup_name.bytes, lost.message_name.bytes) != 0) return errno;
  ::unlink(lost.backup_name.bytes);
  return 0;
}

extern "C" void clean_up_lost_mapping(int) {
  int state = __atomic_exchange_n(&lost_state, lost_running, __ATOMIC_SEQ_CST);
  if (state == lost_running) {
    for (;;) ::pause();  // another thread is putting the file back and will end the process
  }
  if (state == lost_ready) {
    write_text(lost.abort_text);
    if (lost.temp_name.size > 0) ::unlink(lost.temp_name.bytes);
    // Without a backup (the input was read where it stands) there is nothing to move back.
    if (lost.backup_name.size > 0 || !lost.paths_fit) {
      int error = lost.paths_fit ? rename_back() : ENAMETOOLONG;
      write_text(error == 0        ? lost.restored_text
                 : error == EEXIST ? lost.appeared_text
                                   : lost.stranded_text);
    }
    if (lost_fd >= 0) write_bytes(lost_fd, lost.cursor_restore.bytes, lost.cursor_restore.size);
  }
  ::_exit(1);
}
}  // namespace

void catch_lost_mapping(const lost_mapping_plan& plan) {
  __atomic_store_n(&lost_state, lost_idle, __ATOMIC_SEQ_CST);
  lost.paths_fit = lost.temp_name.set(plan.temp_name) && lost.backup_name.set(plan.backup_name) &&
                   lost.message_name.set(plan.message_name);
  lost.abort_text.set(plan.abort_text);
  lost.restored_text.set(plan.restored_text);
  lost.appeared_text.set(plan.appeared_text);
  lost.stranded_text.set(plan.stranded_text);
  lost.cursor_restore.set(plan.cursor_restore);
  lost_fd = plan.fd;
  lost_copy_fd = plan.copy_fd;
  // Everything above is in place before the handler, in any thread, may read it.
  __atomic_store_n(&lost_state, lost_ready, __ATOMIC_SEQ_CST);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = clean_up_lost_mapping;
  sigfillset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

void release_lost_mapping() {
  int ready = lost_ready;
  __atomic_compare_exchange_n(&lost_state, &ready, lost_idle, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
}

}  // namespace korvant
