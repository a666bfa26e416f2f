/*
 * Words everything a run has to say: it prints the banner and usage rows to a console, returns
 * report lines as strings, and builds run_abort objects for the caller to throw. On the failure
 * side abort_for is the hub: it rethrows the exception it is handed, and the matching handler
 * picks a helper that words it. Most aborts go through program_aborted, which puts the common
 * frame around the text; the ones that need a signal number or a text for standard error build a
 * run_abort directly. Nothing here keeps state between calls.
 */
#include "run/run_texts.h"

#include <new>

#include "index/records.h"
#include "index/thread_index.h"
#include "platform/file_error.h"
#include "platform/signals.h"
#include "platform/worker_pool.h"
#include "rewrite/write_sorted.h"
#include "screen/console.h"
#include "screen/screen_model.h"

namespace korvant {

namespace {
// Neither string holds a line end: show_banner completes the title's row with more text and ends
// the notice's row with a separate print.
constexpr const char* title = "KORVANT Program. [Version 1.0]";
constexpr const char* notice =
    "Threads together, in date order; the original file is kept as .bak.";

// The system's text for an error number, for the reasons shown in abort texts.
std::string system_reason(int error_number) {
  return error_text(error_number);
}

// Starts with a space and has no full stop, so it fits between a phrase and its closing "." even
// when empty. Error 0 means that there is no system reason to give.
std::string with_reason(int error) {
  return error == 0 ? std::string() : " (" + system_reason(error) + ")";
}

// Work files have no name: their texts say which kind of file failed instead.
std::string work_file_text(const file_error& e) {
  switch (e.operation()) {
    case file_operation::open:
    case file_operation::create:
      return "Unable to open temporary work file.";
    case file_operation::read:
      // A failed read with error 0 has no system reason, so the text says that records are missing
      // instead.
      return "Unable to read temporary work file" +
             (e.error() == 0 ? std::string(" (records missing)") : with_reason(e.error())) + ".";
    // Both leave the switch for the write text below. With no default label, a compiler can still
    // warn when an operation is added and not handled here.
    case file_operation::write:
    case file_operation::keep_attributes:
      break;
  }
  return "Unable to write temporary work file" + with_reason(e.error()) + ".";
}

std::string file_error_text(const file_error& e) {
  // An empty path marks a work file. This must come first, since every sentence below puts the
  // path in its middle.
  if (e.path().empty()) return work_file_text(e);
  const std::string reason = with_reason(e.error());
  switch (e.operation()) {
    case file_operation::open:
      return "The file " + e.path() + " cannot be opened" + reason + ".";
    case file_operation::create:
      return "Unable to create the file " + e.path() + reason + ".";
    case file_operation::read:
      return "Unable to read the file " + e.path() + reason + ".";
    case file_operation::keep_attributes:
      return "Unable to give " + e.path() + " the extended attributes of the original" + reason +
             ".";
    case file_operation::write:
      break;
  }
  return "Unable to write the file " + e.path() + reason + ".";
}

std::string incomplete_copy_text(const incomplete_copy& e) {
  // The counts are optional and are dereferenced only after this test; without them the sentence
  // names no numbers.
  if (!e.counts()) return "The new file lacks messages: the input changed while it was copied.";
  const copy_counts& c = *e.counts();
  return "The new file lacks messages: " + std::to_string(c.messages_written) + " of " +
         std::to_string(c.messages) + " messages, " + std::to_string(c.bytes_written) + " of " +
         std::to_string(c.bytes) + " bytes written.";
}

// Repeats the frame of program_aborted by hand, because only the direct constructor takes the
// signal number. The empty braces leave the text for standard error empty.
run_abort interrupted(int signal) {
  return run_abort("\nProgram Aborted.  Interrupted by " + signal_name(signal) + ".\n\n", {},
                   signal);
}
}  // namespace

// The caller's text must end with its own line end; the one added here then makes the empty row
// below it. "Not enough memory.\n" becomes "\nProgram Aborted.  Not enough memory.\n\n".
run_abort program_aborted(const std::string& lines) {
  return run_abort("\nProgram Aborted.  " + lines + "\n");
}

// `failure` must not be null, which std::rethrow_exception does not allow. The handlers are tried
// in order, so std::exception has to stay last: placed earlier, it would also take the types
// derived from it. A thrown object that is no std::exception matches no handler and leaves this
// function as it came.
run_abort abort_for(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const run_abort& abort) {
    // Passed on whole: wording it again from what() would put a second frame around the text and
    // lose the signal number and the text for standard error.
    return abort;
  } catch (const file_error& e) {
    // The wording helpers for files and copies return a sentence without a line end, so it is
    // added here.
    return program_aborted(file_error_text(e) + "\n");
  } catch (const interruption& e) {
    return interrupted(e.signal());
  } catch (const incomplete_copy& e) {
    return program_aborted(incomplete_copy_text(e) + "\n");
  } catch (const changed_input& e) {
    // Gives the same text as the places that throw changed_during_run themselves.
    return changed_during_run(e.name());
  } catch (const thread_start_error& e) {
    return program_aborted("Unable to start threads" + with_reason(e.error()) +
                           ".\nTry a smaller --parallel.\n");
  } catch (const too_many_threads&) {
    return program_aborted("The file holds more threads than korvant can number.\n");
  } catch (const std::bad_alloc&) {
    return program_aborted("Not enough memory.\n");
  } catch (const std::exception& e) {
    return program_aborted(std::string(e.what()) + "\n");
  }
}

void show_banner(console& screen) {
  screen.print("\n");
  screen.print(std::string(title) + "  Program to sort AutoSig files.\n");
  screen.print(notice);
  screen.print("\n");
  screen.print("\n");
}

namespace {
// The rows are broken by hand, most of them printed in two pieces, and the later rows are indented
// to line up under the word KORVANT.
void show_usage(console& screen) {
  screen.print("Correct Usage: KORVANT Filename [Where Filename is the");
  screen.print(" Name of the\n");
  screen.print("               File to be Sorted.  Be Sure to Include the");
  screen.print(" Path if\n");
  screen.print("               the File is Not in the Current Directory].\n");
}
}  // namespace

void show_missing_name(console& screen) {
  screen.print("\n");
  screen.print("The Name of the File to Sort is Missing.\n");
  screen.print("\n");
  show_usage(screen);
  screen.print("\n");
}

std::string sorting_line(const std::string& message_file) {
  // One row of the screen, which the phases' rows follow: a name too long for it shows its
  // end, where the file's own name stands.
  const std::string label = " Sorting file ";
  // The label takes 14 bytes, so a screen of 80 columns would leave room for 66. The subtraction
  // is unsigned: cols must exceed the label by at least the 3 dots, or the sizes wrap round.
  const std::size_t room = screen_model::cols - label.size();
  if (message_file.size() <= room) return label + message_file + "\n";
  // With a room of 66, a name of 67 bytes loses its first 4: the dots and its last 63 bytes fill
  // the row exactly.
  return label + "..." + message_file.substr(message_file.size() - (room - 3)) + "\n";
}

std::string check_line(const std::string& name, const scan_summary& scan, bool in_order) {
  return name + ": " + std::to_string(scan.messages) + " messages in " +
         std::to_string(scan.threads) + " threads, " +
         (in_order ? "in order.\n" : "not in order.\n");
}

// Has no form for zero, which would read "Removed 0 partial files", so it is meant for a count of
// at least 1.
std::string stand_ins_removed_line(std::size_t count) {
  return count == 1 ? "Removed a partial file that a stopped run of korvant left.\n"
                    : "Removed " + std::to_string(count) +
                          " partial files that stopped runs of korvant left.\n";
}

std::string no_headers_line() {
  return "No message headers were found; the order is unchanged.\n";
}

run_abort message_file_missing(const std::string& message_file,
                               const std::optional<std::string>& backup,
                               const std::optional<std::string>& typed) {
  std::string text = "The file " + message_file + " cannot be found.\n" +
                     "Please check the spelling of the filename and the path.\n";
  // The two hints are independent, so both, one or neither may follow. Before
  // message_file_not_found passes a backup here, it calls refuse_backup_in_use, because advice to
  // rename a backup in use would be wrong.
  if (backup) text += *backup + " exists; rename it to " + message_file + " to sort it again.\n";
  if (typed) text += "To sort " + *typed + ", copy or rename it to " + message_file + " first.\n";
  return program_aborted(text);
}

run_abort not_a_regular_file(const std::string& name) {
  return program_aborted("The file " + name + " is not a regular file.\n");
}

run_abort backup_exists(const std::string& backup, const std::string& message_file) {
  return program_aborted("The file " + backup + " already exists.\n" +
                         "Remove or rename it to sort " + message_file + " again.\n");
}

namespace {
// " (process N)" where the system named the process.
std::string process_named(long process) {
  // Tests for a positive number, while open_message_file refuses the run on any number but 0: a
  // negative one still stops the run, only without a process named.
  return process > 0 ? " (process " + std::to_string(process) + ")" : "";
}
}  // namespace

run_abort being_sorted(const std::string& message_file, long process) {
  return program_aborted("The file " + message_file + " is being sorted by another korvant" +
                         process_named(process) + ".\n");
}

run_abort locked_by_another_program(const std::string& file, long process) {
  return program_aborted("The file " + file + " is locked by another program" +
                         process_named(process) + ".\n");
}

// An exclusive lock is reported on the file that carries it. A mark that is not exclusive is
// another run's, and the text names the message file even when `file` is the backup: a mark on
// FORUM.bak by process 4211 reads "The file FORUM.ato is being sorted by another korvant (process
// 4211)."
run_abort held_by_another(const std::string& message_file, const std::string& file,
                          const lock_holder& holder) {
  return holder.exclusive ? locked_by_another_program(file, holder.process)
                          : being_sorted(message_file, holder.process);
}

// The two arguments go to different places: the screen gets only the line that the file is
// unchanged, and standard error gets the failure with the bare system reason on a second row.
run_abort backup_rename_failed(int error, const std::string& message_file) {
  // The system's reason alone would not say which of several files failed.
  return run_abort(
      "\n" + restored_line(message_file),
      "Renaming Ato File to Bak Failed.  Program Aborted.\n: " + system_reason(error) + "\n");
}

// The file_error is built only for its wording and is not thrown, so the first sentence matches
// that of any other failed write to `output`.
run_abort output_not_durable(const std::string& output, int error) {
  return program_aborted(file_error_text(file_error(file_operation::write, output, error)) + "\n" +
                         output + " holds the sorted messages, but the disk may not keep them.\n");
}

std::string sorted_not_durable_line(const std::string& message_file, const std::string& backup) {
  return message_file + " holds the sorted messages, but the disk may not keep them.\n" +
         "The original is in " + backup + ".\n";
}

run_abort output_is_the_input(const std::string& output) {
  return program_aborted("The file " + output + " is the file being sorted.\n" +
                         "Sort it without -o to keep a backup.\n");
}

run_abort changed_during_run(const std::string& name) {
  return program_aborted("The file " + name + " changed during the run.\n");
}

// Carries its own "korvant: " because check_own_outputs writes it straight to the other stream
// after silencing the screen, without abort_copy.
std::string stream_is_the_file(const std::string& stream) {
  return "korvant: " + stream + " is the file being sorted\n";
}

std::string stream_closed() {
  return "korvant: standard input or output is closed\n";
}

std::string owner_changed_line(const std::string& name, const std::string& former_owner) {
  return "The sorted " + name + " is yours: only a privileged user may give it back to " +
         former_owner + ".\n";
}

std::string attributes_dropped_line(const std::string& name,
                                    const std::vector<std::string>& attributes) {
  std::string list;
  // The separator goes before each name but the first. `attributes` should hold at least one name,
  // or the sentence lacks its object.
  for (const std::string& attribute : attributes) list += (list.empty() ? "" : ", ") + attribute;
  return "The sorted " + name + " lacks " + list + ": only a privileged user may set them.\n";
}

std::string write_error_line(int error) {
  return "korvant: write error: " + system_reason(error) + "\n";
}

std::string copies_left_out_line(std::uint64_t messages) {
  if (messages == 0) return "No message was a copy of another.\n";
  return "Left out " + std::to_string(messages) +
         (messages == 1 ? " message that was an exact copy of another.\n"
                        : " messages that were exact copies of others.\n");
}

// Unlike copies_left_out_line, this has no wording for zero, so it suits only a count of 1 or
// more.
std::string shared_numbers_line(std::uint64_t numbers) {
  return std::to_string(numbers) +
         (numbers == 1 ? " message number stands on messages that differ; all were kept.\n"
                       : " message numbers stand on messages that differ; all were kept.\n");
}

// open_merged_inputs notes this when it really writes the line end, so an input that no further
// text follows gets no such line.
std::string line_end_added_line(const std::string& name) {
  return name + " ends without a line end: one was added before the next file.\n";
}

std::string restored_line(const std::string& message_file) {
  return "The file " + message_file + " is unchanged.\n";
}

std::string restore_not_durable_line(const std::string& message_file, int error) {
  return "The disk may not keep " + message_file + " under its name" + with_reason(error) + ".\n";
}

// Gives no advice to rename the backup, as stranded_line does, because the message file's name is
// taken again.
std::string appeared_line(const std::string& message_file, const std::string& backup) {
  return "The file " + message_file + " appeared during the run; your messages are in " + backup +
         ".\n";
}

std::string stranded_line(const std::string& message_file, const std::string& backup) {
  return "Your messages are in " + backup + ": rename it to " + message_file +
         " to restore them.\n";
}

// Splits at the line ends and drops empty rows, so the frame's blank rows vanish: "\nProgram
// Aborted.  Not enough memory.\n\n" gives the single line "korvant: Program Aborted.  Not enough
// memory.\n".
std::string abort_copy(const std::string& text) {
  std::string copy;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last row without a line end runs to the end of the text and still gets one in the copy;
    // `at` then passes the size and the loop stops.
    if (end == std::string::npos) end = text.size();
    if (end > at) copy += "korvant: " + text.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return copy;
}

}  // namespace korvant
