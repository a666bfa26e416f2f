#include "run/run_input.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <list>
#include <optional>
#include <vector>

#include "pipeline/sort_pipeline.h"
#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/run_lock.h"
#include "run/close_down.h"
#include "run/install.h"
#include "run/run_texts.h"

namespace korvant {

namespace {
// Points to what was probably meant: a backup left by an earlier run, or the file typed
// under another extension.
[[noreturn]] void message_file_not_found(const file_run& run, const std::string& argument) {
  const std::optional<std::string> backup = find_backup(run.names);
  // Mid-run the messages are in the backup: the advice to rename it would be wrong.
  if (backup) refuse_backup_in_use(run, *backup);
  std::optional<std::string> typed;
  file_status status;
  if (argument != run.message_file && status_of_path(argument, status) == 0 && status.regular) {
    typed = argument;
  }
  throw message_file_missing(run.message_file, backup, typed);
}

[[noreturn]] void cannot_open(const std::string& name, int error) {
  throw file_error(file_operation::open, name, error);
}

// Opens the message file for the scan, after making sure that it is a regular file: a FIFO
// or a device could block the open itself.
void open_message_file(file_run& run, const std::string& argument) {
  file_status status;
  if (int error = status_of_path(run.message_file, status); error != 0) {
    if (error == ENOENT || error == ENOTDIR) message_file_not_found(run, argument);
    cannot_open(run.message_file, error);
  }
  if (!status.regular) throw not_a_regular_file(run.message_file);
  int error = 0;
  run.in = open_to_read(run.message_file, error);
  if (!run.in.is_open()) cannot_open(run.message_file, error);
  if (status_of_open_file(run.in.get(), run.original) != 0 || !run.original.regular) {
    throw not_a_regular_file(run.message_file);
  }
  // The mark lasts until close-down closes the file; a file system without locks sorts
  // without one. Another's mark or lock refuses the run even where the system does not say
  // whose it is (a lock of an open file description, or a run in another container).
  if (run.in_place()) {
    if (const lock_holder holder = mark_as_being_sorted(run.in.get()); holder.process != 0) {
      throw held_by_another(run.message_file, run.message_file, holder);
    }
  }
}

void spool_standard_input(file_run& run) {
  run.message_file.assign(1, '-');  // assigning "-" trips a false -Wrestrict in GCC 12
  work_file& spool = run.work->create();
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    check_interrupt();
    std::size_t got = 0;
    int error = read_some(standard_input, buffer.data(), buffer.size(), got);
    if (error == EINTR) continue;
    if (error != 0) throw file_error(file_operation::read, "standard input", error);
    if (got == 0) break;
    spool.write(buffer.data(), got);
  }
  spool.park();
  int error = 0;
  run.in = duplicate(spool.fd(), error);
  if (!run.in.is_open()) cannot_open("-", error);
  status_of_open_file(run.in.get(), run.original);
  run.original.permissions = default_permissions();
}

// Which of the run's own outputs is the message file, or nullptr.
const char* own_output_that_is_the_file(const file_run& run) {
  file_status status;
  if (status_of_open_file(standard_output, status) == 0 && same_file(status, run.original)) {
    return "standard output";
  }
  if (status_of_open_file(standard_error, status) == 0 && same_file(status, run.original)) {
    return "standard error";
  }
  return nullptr;
}
}  // namespace

void open_input(file_run& run, const std::string& argument) {
  if (argument == "-") {
    if (!run.in_place()) check_output_for_standard_input(run.command.output);
    run.work.emplace(work_directory());
    spool_standard_input(run);
    return;
  }
  run.names = find_message_names(argument, run.in_place());
  // In place, a message file reached through a symbolic link is sorted where the link points:
  // the link stays a link, and the backup stands beside the file it points to.
  if (run.in_place()) {
    std::optional<std::string> target = follow_links(run.names.message_name);
    if (target && *target != run.names.message_name) run.names = names_of_file(*target);
    use_backup_suffix(run.names, run.command.backup_suffix);
  }
  run.message_file = run.names.message_name;
  open_message_file(run, argument);
}

namespace {
// Appends bytes [from, to) of the input open at `fd` to `merged`; `last` gets the last byte
// copied, when there was any. An input that ends before `to` changed since it was scanned.
void copy_range(const file_run& input, std::uint64_t from, std::uint64_t to, work_file& merged,
                char& last) {
  std::vector<char> buffer(std::size_t{1} << 20);
  while (from < to) {
    check_interrupt();
    std::size_t got = 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
    if (int error = read_at(input.in.get(), buffer.data(), want, from, got); error != 0) {
      throw file_error(file_operation::read, input.message_file, error);
    }
    if (got == 0) throw changed_during_run(input.message_file);
    merged.write(buffer.data(), got);
    last = buffer[got - 1];
    from += got;
  }
}

std::string joined_names(const std::list<file_run>& inputs) {
  std::string names;
  for (const file_run& input : inputs) {
    names += (names.empty() ? "" : " + ") + input.message_file;
  }
  return names;
}
}  // namespace

void open_merged_inputs(file_run& run) {
  // Each input is opened as a run of its own would open it, and scanned for where its
  // messages begin and its text ends.
  std::list<file_run> inputs;
  std::vector<scan_summary> scans;
  for (const std::string& argument : run.command.files) {
    file_run& input = inputs.emplace_back(run.screen, run.command);
    input.argument = argument;
    input.echo_aborts = run.echo_aborts;
    input.screen_fd = run.screen_fd;
    open_input(input, argument);
    check_own_outputs(input);
    check_output(input, run.command.output);
    if (!input.work) input.work.emplace(work_directory());
    plan_for_lost_mapping(input);
    sort_progress quiet;
    scans.push_back(check_message_file(input.in.get(), input.message_file, *input.work, quiet,
                                       run.command.settings)
                        .scan);
    input.lost_mapping.reset();
  }
  run.work.emplace(work_directory());
  work_file& merged = run.work->create();
  // Where what is written so far ends without a line end, one goes before the next bytes, so
  // that the next input's first line stands on a line of its own; nothing is added at the end.
  // It is said where an input's text ends without one: a preamble that a message follows in
  // its own file on the same line gets the line end that sorting that file alone gives it.
  char last = '\n';
  const file_run* ended_open = nullptr;  // whose text, written last, ends without a line end
  // Each returns the bytes it wrote.
  auto end_line = [&]() -> std::uint64_t {
    if (last == '\n') return 0;
    merged.write("\r\n", 2);
    if (ended_open != nullptr) {
      run.closing_notes.push_back(line_end_added_line(ended_open->message_file));
    }
    last = '\n';
    return 2;
  };
  auto append = [&](const file_run& input, std::uint64_t from, std::uint64_t to,
                    bool text_ends) -> std::uint64_t {
    if (from >= to) return 0;
    const std::uint64_t added = end_line();
    copy_range(input, from, to, merged, last);
    ended_open = text_ends ? &input : nullptr;
    return added + (to - from);
  };
  auto scan = scans.begin();
  for (const file_run& input : inputs) {  // the preambles
    run.messages_from +=
        append(input, 0, scan->preamble_end, scan->preamble_end == scan->input_end);
    ++scan;
  }
  const bool messages = std::any_of(scans.begin(), scans.end(), [](const scan_summary& s) {
    return s.input_end > s.preamble_end;
  });
  if (messages) run.messages_from += end_line();
  scan = scans.begin();
  for (const file_run& input : inputs) {  // the messages
    append(input, scan->preamble_end, scan->input_end, true);
    ++scan;
  }
  scan = scans.begin();
  for (const file_run& input : inputs) {  // the bytes from each one's Ctrl-Z on
    copy_range(input, scan->input_end, scan->file_end, merged, last);
    ++scan;
  }
  merged.park();
  int error = 0;
  run.in = duplicate(merged.fd(), error);
  if (!run.in.is_open()) cannot_open("-", error);
  status_of_open_file(run.in.get(), run.original);
  // Nobody may read the merged file who could not read every capture in it (one from
  // standard input counts as a new file). Its owner is its maker, and its group the maker's,
  // which may be no capture's (and a capture's group bits may stand for an access list): only
  // what every capture gives everyone goes to the group and to the others.
  std::uint32_t everyone = 07;
  for (const file_run& input : inputs) everyone &= input.original.permissions;
  run.original.permissions = default_permissions() & (0700 | everyone << 3 | everyone);
  run.message_file = joined_names(inputs);
}

void check_own_outputs(file_run& run) {
  if (run.message_file == "-") return;
  const char* which = own_output_that_is_the_file(run);
  if (which == nullptr) return;
  run.screen.silence();
  run.echo_aborts = false;
  const int other = std::string(which) == "standard output" ? standard_error : standard_output;
  const std::string text = stream_is_the_file(which);
  file_status status;
  if (status_of_open_file(other, status) != 0 || !same_file(status, run.original)) {
    write_all(other, text.data(), text.size());
  }
  throw run_abort({});
}

void open_to_read(file_run& run, const std::string& argument) {
  open_input(run, argument);
  if (!run.work) run.work.emplace(work_directory());
  plan_for_lost_mapping(run);
}

}  // namespace korvant
