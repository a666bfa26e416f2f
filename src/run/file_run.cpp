#include "run/file_run.h"

#include <cerrno>
#include <exception>

#include "pipeline/sort_pipeline.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "run/close_down.h"
#include "run/install.h"
#include "run/quoting.h"
#include "run/run_input.h"
#include "run/run_texts.h"
#include "run/thread_list.h"
#include "screen/screen_progress.h"

namespace korvant {

namespace {
void write_to_standard_output(const std::string& text) {
  if (int error = write_all(standard_output, text.data(), text.size()); error != 0) {
    throw standard_output_error(error);
  }
}

void show_closing_rows(file_run& run, const scan_summary& scan) {
  run.rows.write_done();
  if (scan.messages == 0) run.screen.print(no_headers_line());
  for (const std::string& note : run.closing_notes) run.screen.print(note);
}

// Where the file system gives no unnamed files, a run that was killed leaves its new file or a
// work file under a stand-in name; the next run in that directory removes those of dead runs.
std::size_t remove_stand_ins_of_dead_runs(const file_run& run, const std::string& destination) {
  std::size_t removed = remove_dead_stand_ins(run.work->directory()).size();
  if (destination != "-") removed += remove_dead_stand_ins(directory_of(destination)).size();
  return removed;
}

void sort_file(file_run& run, const std::string& argument) {
  const bool in_place = run.in_place();
  // --backup=none: the sorted file replaces the original as -o replaces its output, and the
  // original stays where it is until then.
  const bool keeps_backup = in_place && run.command.backup != backup_control::none;
  if (!in_place && run.command.files.size() > 1) {
    open_merged_inputs(run);
  } else {
    open_input(run, argument);
    check_own_outputs(run);
    if (!in_place) check_output(run, run.command.output);
  }
  if (keeps_backup) move_to_backup(run);
  if (!run.work) run.work.emplace(work_directory());
  const std::string& destination = in_place ? run.message_file : run.command.output;
  const std::size_t removed = remove_stand_ins_of_dead_runs(run, destination);
  create_new_file(run, destination);
  // The row above the run's first line is empty, unless it says what earlier runs left.
  run.screen.print(removed == 0 ? "\n" : stand_ins_removed_line(removed));
  run.screen.print(sorting_line(run.message_file));

  plan_for_lost_mapping(run);
  const std::string& input_name = keeps_backup ? run.backup_name() : run.message_file;
  // The new file for standard output is a work file until it is copied out, and its
  // failures are told as a work file's (it has no name).
  const std::string new_file_name = destination == "-" ? std::string() : destination;
  screen_progress progress(run.screen, run.rows, run.bar_delay);
  copies_left_out copies;
  sort_settings settings = run.command.settings;
  settings.durable_output = destination != "-";
  settings.messages_from = run.messages_from;
  scan_summary scan = sort_message_file(run.in.get(), input_name, run.new_file.fd.get(),
                                        new_file_name, *run.work, progress, settings, &copies);
  progress.stop();
  if (keeps_backup) {
    install_in_place(run);
  } else {
    install_as_output(run, destination);
  }
  if (run.command.settings.unique) {
    run.closing_notes.push_back(copies_left_out_line(copies.messages));
    if (copies.shared_numbers > 0) {
      run.closing_notes.push_back(shared_numbers_line(copies.shared_numbers));
    }
  }
  show_closing_rows(run, scan);
}

// -c: whether sorting would move no message; with -q the exit status alone tells.
bool check_file(file_run& run, const std::string& argument) {
  open_to_read(run, argument);
  sort_progress quiet;
  order_check result =
      check_message_file(run.in.get(), run.message_file, *run.work, quiet, run.command.settings);
  if (!run.command.quiet) {
    write_to_standard_output(stream_text(check_line(run.message_file, result.scan, result.in_order),
                                         {run.message_file}));
  }
  return result.in_order;
}

// -l: one line per thread on standard output; the lines of several files make one table,
// whose first column names the file.
void list_file(file_run& run, const std::string& argument, bool with_file_column) {
  open_to_read(run, argument);
  thread_list_writer out(standard_output,
                         with_file_column ? std::optional(run.message_file) : std::nullopt);
  sort_progress quiet;
  list_message_threads(run.in.get(), run.message_file, *run.work, quiet, run.command.settings,
                       [&](const thread_listing& t) { out.thread(t); });
  if (int error = out.finish(); error != 0) throw standard_output_error(error);
}

int report_abort(file_run& run, const run_abort& abort) {
  if (!abort.stderr_text().empty()) run.screen.write_to_stderr(abort.stderr_text());
  show_abort_text(run, abort.screen_text());
  return abort.signal() != 0 ? status_signal_base + abort.signal() : failure_status(run.command);
}
}  // namespace

int run_file(file_run& run, const std::string& argument) {
  run.argument = argument;
  try {
    switch (run.command.mode) {
      case run_mode::check:
        return check_file(run, argument) ? status_done : status_out_of_order;
      case run_mode::list:
        list_file(run, argument, run.command.files.size() > 1);
        return status_done;
      default:
        sort_file(run, argument);
        return status_done;
    }
  } catch (const standard_output_error& e) {
    run.output_error = e.error();
    // A reader that has gone (`| head`) took all it wanted: there is nothing to say.
    if (e.error() != EPIPE) run.screen.write_to_stderr(write_error_line(e.error()));
    return failure_status(run.command);
  } catch (...) {
    return report_abort(run, abort_for(std::current_exception()));
  }
}

}  // namespace korvant
