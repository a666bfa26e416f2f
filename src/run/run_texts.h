#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/run_lock.h"

namespace korvant {

class console;
struct scan_summary;

// The texts of run control: the banner, the lines of a file's run, and every abort text with
// its hints. The layers below report what failed (file_error, interruption, incomplete_copy,
// thread_start_error), never what to say; abort_for words it. The progress rows, the help and
// usage texts and the thread list have their own modules.

// How a run that stopped leaves run control: the exact text for the screen, a text for
// standard error (empty for most aborts) and, for an interruption, the signal's number. Run
// control shows the texts, closes down through close_down and picks the exit status.
class run_abort : public std::runtime_error {
 public:
  explicit run_abort(std::string screen_text, std::string stderr_text = {}, int signal = 0)
      : std::runtime_error(screen_text),
        screen_text_(std::move(screen_text)),
        stderr_text_(std::move(stderr_text)),
        signal_(signal) {}

  const std::string& screen_text() const { return screen_text_; }
  const std::string& stderr_text() const { return stderr_text_; }
  int signal() const { return signal_; }

 private:
  std::string screen_text_;
  std::string stderr_text_;
  int signal_;
};

// An abort whose text stands between two empty lines, as every "Program Aborted.  " text does.
// `lines` holds the text's own line ends.
run_abort program_aborted(const std::string& lines);

// The abort for the exception `failure` that ended a run: a run_abort as it is, the errors of
// the layers below worded, and anything else as "Program Aborted.  " and its what().
run_abort abort_for(std::exception_ptr failure);

// The banner at the top of every screen.
void show_banner(console& screen);
// The screen of a run without a file name.
void show_missing_name(console& screen);
// The line that starts a file's run, after an empty one.
std::string sorting_line(const std::string& message_file);
// -c's line for one file.
std::string check_line(const std::string& name, const scan_summary& scan, bool in_order);
// The row before the run's first line when it removed `count` files that runs which were
// stopped (killed, or cut off by a power failure) left under stand-in names.
std::string stand_ins_removed_line(std::size_t count);
// The row after the closing rows of a file without a single header.
std::string no_headers_line();

// The aborts of the checks before anything changes. `backup` is an existing backup to point
// to, `typed` the name as typed when it is an existing regular file other than the message
// file.
run_abort message_file_missing(const std::string& message_file,
                               const std::optional<std::string>& backup,
                               const std::optional<std::string>& typed);
run_abort not_a_regular_file(const std::string& name);
run_abort backup_exists(const std::string& backup, const std::string& message_file);
// Another process marks the file being sorted as its own (process number `process`).
run_abort being_sorted(const std::string& message_file, long process);
// Another program holds an exclusive lock on `file`, the message file or its backup.
run_abort locked_by_another_program(const std::string& file, long process);
// Another process, `holder`, holds a lock on `file`, the message file or its backup: a run's
// mark, or another program's exclusive lock.
run_abort held_by_another(const std::string& message_file, const std::string& file,
                          const lock_holder& holder);
// `error` from the rename of the message file to its backup; the screen says that the file is
// unchanged.
run_abort backup_rename_failed(int error, const std::string& message_file);
// -o replaced `output` with the sorted file, but its directory could not be synced (`error`).
run_abort output_not_durable(const std::string& output, int error);
// The line after an abort whose sorted file could not be taken back from the message file's
// name after its directory could not be synced.
std::string sorted_not_durable_line(const std::string& message_file, const std::string& backup);
// -o names the input itself.
run_abort output_is_the_input(const std::string& output);
// Another program changed or replaced `name` during the run.
run_abort changed_during_run(const std::string& name);
// What the screen shows when `stream` ("standard output" or "standard error") is the file.
std::string stream_is_the_file(const std::string& stream);
// A closed standard stream that -o would read from or write to.
std::string stream_closed();
// Standard output, where --help, --version, -c, -l and -o - put what they give, did not take
// it (`error`), as GNU tools say it: "korvant: write error: " and the system's reason.
std::string write_error_line(int error);

// The lines after the closing rows of a sort whose new file `name` could not be given the
// original's owner, or the attributes that only a privileged user may set.
std::string owner_changed_line(const std::string& name, const std::string& former_owner);
std::string attributes_dropped_line(const std::string& name,
                                    const std::vector<std::string>& attributes);

// The lines after the closing rows of a sort with --unique: how many messages were left out as
// exact copies, and how many "#:" numbers stand on kept messages that differ.
std::string copies_left_out_line(std::uint64_t messages);
std::string shared_numbers_line(std::uint64_t numbers);

// The line after the closing rows of a merge whose input `name` did not end with a line end.
std::string line_end_added_line(const std::string& name);

// The line after an abort that says where the user's messages are: the backup went back to
// the message file's name, something else stands there, or it could not go back.
std::string restored_line(const std::string& message_file);
// The line after restored_line() when the directory could not be synced after the rename back.
std::string restore_not_durable_line(const std::string& message_file, int error);
std::string appeared_line(const std::string& message_file, const std::string& backup);
std::string stranded_line(const std::string& message_file, const std::string& backup);

// Each non-empty line of an abort's text after "korvant: ", as standard error gets them.
std::string abort_copy(const std::string& text);

}  // namespace korvant
