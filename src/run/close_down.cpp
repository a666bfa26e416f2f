#include "run/close_down.h"

#include <cerrno>

#include "platform/paths.h"
#include "run/quoting.h"
#include "run/run_texts.h"

namespace korvant {

namespace {
// The copy of a text for standard error: its lines after "korvant: ", the run's names quoted
// where they hold control bytes.
std::string stream_copy(const file_run& run, const std::string& text) {
  return abort_copy(
      stream_text(text, {run.argument, run.message_file, run.backup_name(), run.command.output}));
}

lost_mapping_plan::shown_text shown(const file_run& run, const std::string& text) {
  return {text, run.echo_aborts ? stream_copy(run, text) : std::string()};
}
}  // namespace

void show_abort_text(file_run& run, const std::string& text) {
  run.screen.print(text);
  if (!run.echo_aborts) return;
  std::string copy = stream_copy(run, text);
  write_all(standard_error, copy.data(), copy.size());
}

void plan_for_lost_mapping(file_run& run) {
  const bool moved = run.stage == run_stage::backed_up;
  lost_mapping_plan plan;
  plan.abort_text =
      shown(run, changed_during_run(moved ? run.backup_name() : run.message_file).screen_text());
  plan.temp_name = run.new_file.temp_name;
  plan.directory = directory_of(run.message_file);
  if (moved) {
    plan.backup_name = run.backup_name();
    plan.message_name = run.message_file;
    plan.restored_text = shown(run, restored_line(run.message_file));
    plan.appeared_text = shown(run, appeared_line(run.message_file, run.backup_name()));
    plan.stranded_text = shown(run, stranded_line(run.message_file, run.backup_name()));
  }
  plan.cursor_restore = run.screen.cursor_restore();
  plan.fd = run.screen_fd;
  plan.copy_fd = run.echo_aborts ? standard_error : -1;
  plan.exit_status = failure_status(run.command);
  run.lost_mapping = std::make_unique<lost_mapping_guard>(plan);
}

namespace {
// The sorted file that got the message file's name but could not be made durable goes again,
// unless its name cannot be taken back: then it stays with its backup, and the screen says so.
void take_back_link(file_run& run) {
  if (take_back_name(run.message_file, run.linked_file)) {
    sync_directory(directory_of(run.message_file));
    return;
  }
  run.stage = run_stage::name_taken;
  show_abort_text(run, sorted_not_durable_line(run.message_file, run.backup_name()));
}

// The backup goes back to the message file's name, never over anything that stands there.
void restore_backup(file_run& run) {
  int error = rename_no_replace(run.backup_name(), run.message_file);
  show_abort_text(run, error == 0        ? restored_line(run.message_file)
                       : error == EEXIST ? appeared_line(run.message_file, run.backup_name())
                                         : stranded_line(run.message_file, run.backup_name()));
  if (error != 0) return;
  if (int sync_error = sync_directory(directory_of(run.message_file)); sync_error != 0) {
    show_abort_text(run, restore_not_durable_line(run.message_file, sync_error));
  }
}
}  // namespace

void close_down(file_run& run) {
  if (run.lost_mapping) run.lost_mapping->release();
  run.in.close();
  if (run.stage == run_stage::linked) take_back_link(run);
  // A temporary name: that of a new file that did not get its place, or one that could not
  // be removed when the file was made.
  if (!run.new_file.temp_name.empty() && remove_name(run.new_file.temp_name) == 0) {
    sync_directory(directory_of(run.new_file.temp_name));
  }
  run.new_file.fd.close();
  if (run.work) run.work->remove_all();
  if (run.stage == run_stage::backed_up || run.stage == run_stage::linked) restore_backup(run);
}

}  // namespace korvant
