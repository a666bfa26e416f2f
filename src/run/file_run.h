#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_status.h"
#include "platform/private_file.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "platform/unique_fd.h"
#include "platform/work_files.h"
#include "run/command_line.h"
#include "run/message_names.h"
#include "screen/console.h"
#include "screen/progress.h"

namespace korvant {

// Where a file's run stands, for close-down: each stage says what is on disk and so what must
// be undone when the run stops there (docs/design.md has the table).
enum class run_stage {
  untouched,   // the message file as it was, no backup made by this run
  backed_up,   // the original is the backup alone; the new file has no name yet
  linked,      // the new file has the message file's name but may not be durable: taken back
  name_taken,  // something else stands at the message file's name (another program's file,
               // or a sorted file whose name could not be taken back): the backup stays
  complete,    // the new file is durable under its name: nothing to undo
};

// A write to standard output, where -c, -l and -o - give their results, failed with the
// error number `error()` (EPIPE: its reader has gone).
class standard_output_error : public std::runtime_error {
 public:
  explicit standard_output_error(int error)
      : std::runtime_error("write error on standard output"), error_(error) {}

  int error() const { return error_; }

 private:
  int error_;
};

// Everything one file's run opens, creates or moves, so that close-down can undo exactly what
// exists. The console and the command line must outlive it.
struct file_run {
  file_run(console& s, const command_line& c) : screen(s), rows(s), command(c) {}

  console& screen;
  progress_rows rows;
  const command_line& command;
  // How long a phase runs before its progress bar shows.
  std::chrono::milliseconds bar_delay = std::chrono::seconds(1);
  std::string argument;      // the name typed
  file_names names;          // derived once from the name typed
  std::string message_file;  // the file as found, directory part as typed; "-" for standard input
  file_status original;      // the message file as it was before the run
  unique_fd in;              // the user's file, opened before it became the backup
  run_stage stage = run_stage::untouched;
  private_file new_file;
  file_status linked_file;  // the new file, to take back a name given to it
  // Puts the backup back if it is cut short under the copy (SIGBUS), until released.
  std::unique_ptr<lost_mapping_guard> lost_mapping;
  std::optional<work_area> work;
  // Where the screen is not on a terminal, abort texts go to standard error as well, so that a
  // redirected run still says why it stopped.
  bool echo_aborts = false;
  int screen_fd = standard_output;  // -1 when no screen is shown
  // Lines that follow the closing rows of a complete run: what the new file could not keep.
  std::vector<std::string> closing_notes;
  // The error number of a write to standard output that failed (standard_output_error), or
  // 0: every later file's results would go the same way, so none is run.
  int output_error = 0;
  // Merged inputs: where their messages start in the spool, after all their preambles.
  std::uint64_t messages_from = 0;

  const std::string& backup_name() const { return names.backup_name; }
  bool in_place() const { return command.mode == run_mode::sort_in_place; }
};

// Exit statuses: each file's run gives one, and main picks the one the process ends with,
// the highest (a signal ends the process at once). A check tells a file out of order
// from one it could not look at, as cmp and sort -c do, so that a script that asks whether a
// file needs sorting is not told yes about one that cannot be read.
inline constexpr int status_done = 0;
inline constexpr int status_aborted = 1;
inline constexpr int status_usage = 2;
inline constexpr int status_out_of_order = 1;
inline constexpr int status_check_failed = 2;
inline constexpr int status_signal_base = 128;

// The status of a run that failed in the mode `command` gives.
inline int failure_status(const command_line& command) {
  return command.mode == run_mode::check ? status_check_failed : status_aborted;
}

// One file's run in the mode the command line gives: sort it in place or into -o's output,
// check it (-c) or list its threads (-l). Every failure is shown on the screen (and on standard
// error where `run` says so), but standard output's: its write error goes to standard error
// ("korvant: write error: ..."), or, when the reader has gone, nowhere; run.output_error says
// which. Returns the file's exit status. close_down() must follow, on every path.
int run_file(file_run& run, const std::string& argument);

}  // namespace korvant
