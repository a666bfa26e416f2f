#include <cerrno>

#include "platform/paths.h"
#include "platform/signals.h"
#include "platform/unique_fd.h"

namespace korvant {

namespace {
// The guard that a lost page acts on, and whether it may: idle, nothing to do; ready, the
// guard's plan is complete; running, a thread is carrying it out. Lock-free atomics, so safe
// in a handler; the guard is published before `ready` is stored, and read after it is seen.
enum : int { lost_idle, lost_ready, lost_running };
std::atomic<int> lost_state{lost_idle};
std::atomic<lost_mapping_guard*> armed_guard{nullptr};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<lost_mapping_guard*>::is_always_lock_free);

// The text on the screen, and its copy on the copy's stream.
void write_text(const lost_mapping_plan& plan, const lost_mapping_plan::shown_text& text) {
  if (plan.fd >= 0) write_all(plan.fd, text.screen.data(), text.screen.size());
  if (plan.copy_fd >= 0) write_all(plan.copy_fd, text.copy.data(), text.copy.size());
}
}  // namespace

void detail::carry_out_lost_mapping_plan() {
  int state = lost_state.exchange(lost_running);
  if (state == lost_running) wait_for_the_end();
  int status = 1;
  if (state == lost_ready) {
    const lost_mapping_plan& plan = armed_guard.load()->plan();
    status = plan.exit_status;
    write_text(plan, plan.abort_text);
    if (!plan.temp_name.empty()) remove_name(plan.temp_name);
    // Without a backup (the input was read where it stands) there is nothing to move back.
    if (!plan.backup_name.empty()) {
      int error = rename_no_replace(plan.backup_name, plan.message_name);
      if (error == 0) sync_directory(plan.directory);
      write_text(plan, error == 0        ? plan.restored_text
                       : error == EEXIST ? plan.appeared_text
                                         : plan.stranded_text);
    }
    if (plan.fd >= 0) write_all(plan.fd, plan.cursor_restore.data(), plan.cursor_restore.size());
  }
  end_lost_run(status);
}

lost_mapping_guard::lost_mapping_guard(lost_mapping_plan plan) : plan_(std::move(plan)) {
  armed_guard.store(this);
  // Everything above is in place before the handler, in any thread, may read it.
  lost_state.store(lost_ready);
  detail::catch_lost_mappings();
}

void lost_mapping_guard::release() {
  if (armed_guard.load() != this) return;
  int ready = lost_ready;
  if (!lost_state.compare_exchange_strong(ready, lost_idle) && ready == lost_running) {
    // A worker is carrying out the plan from this guard's buffers; it ends the process.
    detail::wait_for_the_end();
  }
  armed_guard.store(nullptr);
}

}  // namespace korvant
