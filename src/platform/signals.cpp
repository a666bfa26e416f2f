#include "platform/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file_error.h"

namespace korvant {

namespace detail {
std::atomic<int> interrupt_signal{0};

void throw_interrupt(int signal) {
  throw interruption(signal);
}
}  // namespace detail

namespace {
extern "C" void record_interrupt(int signal) {
  // Only the first signal counts; the close-down path does the rest.
  int none = 0;
  detail::interrupt_signal.compare_exchange_strong(none, signal);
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
  return detail::interrupt_signal.load();
}

bool lost_mapping_guard::fixed_text::set(const std::string& text) {
  if (text.size() >= sizeof bytes) return false;
  std::memcpy(bytes, text.c_str(), text.size() + 1);
  size = text.size();
  return true;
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
void write_text(const lost_mapping_guard& g, const lost_mapping_guard::fixed_text& t) {
  if (g.fd >= 0) write_bytes(g.fd, t.bytes, t.size);
  if (g.copy_fd < 0) return;
  for (std::size_t at = 0; at < t.size;) {
    std::size_t end = at;
    while (end < t.size && t.bytes[end] != '\n') ++end;
    if (end > at) {
      write_bytes(g.copy_fd, "korvant: ", 9);
      write_bytes(g.copy_fd, t.bytes + at, end - at + 1);
    }
    at = end + 1;
  }
}

int rename_back(const lost_mapping_guard& g) {
  if (::renameat2(AT_FDCWD, g.backup_name.bytes, AT_FDCWD, g.message_name.bytes,
                  RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(g.backup_name.bytes, g.message_name.bytes) != 0) return errno;
  ::unlink(g.backup_name.bytes);
  return 0;
}

[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();  // another thread is putting the file back and will end the process
}

extern "C" void clean_up_lost_mapping(int) {
  int state = lost_state.exchange(lost_running);
  if (state == lost_running) wait_for_the_end();
  if (state == lost_ready) {
    const lost_mapping_guard& g = *armed_guard.load();
    write_text(g, g.abort_text);
    if (g.temp_name.size > 0) ::unlink(g.temp_name.bytes);
    // Without a backup (the input was read where it stands) there is nothing to move back.
    if (g.backup_name.size > 0 || !g.paths_fit) {
      int error = g.paths_fit ? rename_back(g) : ENAMETOOLONG;
      write_text(g, error == 0        ? g.restored_text
                    : error == EEXIST ? g.appeared_text
                                      : g.stranded_text);
    }
    if (g.fd >= 0) write_bytes(g.fd, g.cursor_restore.bytes, g.cursor_restore.size);
  }
  ::_exit(1);
}
}  // namespace

lost_mapping_guard::lost_mapping_guard(const lost_mapping_plan& plan) {
  paths_fit = temp_name.set(plan.temp_name) && backup_name.set(plan.backup_name) &&
              message_name.set(plan.message_name);
  abort_text.set(plan.abort_text);
  restored_text.set(plan.restored_text);
  appeared_text.set(plan.appeared_text);
  stranded_text.set(plan.stranded_text);
  cursor_restore.set(plan.cursor_restore);
  fd = plan.fd;
  copy_fd = plan.copy_fd;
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
