// Run control: the command line, the file names, the checks before anything changes, the
// backup, the new file, the sort and the one close-down path of every file's run.

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command_line.h"
#include "message_names.h"
#include "pipeline/sort_pipeline.h"
#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/signals.h"
#include "platform/unique_fd.h"
#include "platform/work_files.h"
#include "run_texts.h"
#include "screen/console.h"
#include "screen/progress.h"
#include "screen/screen_progress.h"
#include "thread_list.h"

namespace korvant {
namespace {

constexpr int status_done = 0;
constexpr int status_aborted = 1;
constexpr int status_usage = 2;
constexpr int status_signal_base = 128;

// Everything one file's run opens, creates or moves, so that close-down can undo exactly
// what exists.
struct run_state {
  run_state(console& s, const command_line& c) : screen(s), rows(s), command(c) {}

  console& screen;
  progress_rows rows;
  const command_line& command;
  std::string message_file;  // the ".ato" file as found, directory part as typed
  std::string backup_name;
  struct stat original {};  // the message file as it was before the run
  unique_fd in;             // the user's file, opened before it became the backup
  bool moved_to_backup = false;
  private_file new_file;
  bool name_taken = false;     // something else appeared at the message file's name
  bool linked = false;         // the new file carries the message file's name
  struct stat linked_file {};  // which file that is, to take the link back
  // Puts the backup back if it is cut short under the copy (SIGBUS), until released.
  std::unique_ptr<lost_mapping_guard> lost_mapping;
  bool complete = false;  // the new file is durable under its name: nothing to undo
  std::optional<work_area> work;
  // Where the screen is not on a terminal, abort texts go to standard error as well, so that
  // a redirected run still says why it stopped.
  bool echo_aborts = false;
  int screen_fd = STDOUT_FILENO;  // -1 when no screen is shown
};

// Settings that only the tests use, to force task borders and spilling on small files; 0 or
// nothing leaves the default.
std::size_t test_setting(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  std::size_t set = value == nullptr ? 0 : std::strtoull(value, nullptr, 10);
  return set == 0 ? fallback : set;
}

sort_settings pipeline_options_for(const command_line& command) {
  sort_settings options;
  options.workers = command.workers;
  options.order = command.order;
  options.scan_chunk_bytes = test_setting("KORVANT_TEST_CHUNK_BYTES", options.scan_chunk_bytes);
  options.copy_task_bytes = test_setting("KORVANT_TEST_COPY_BYTES", options.copy_task_bytes);
  options.memory_budget = test_setting("KORVANT_TEST_MEMORY_BUDGET", options.memory_budget);
  return options;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Points to what was probably meant: a backup left by an earlier run, or the file typed
// under another extension.
[[noreturn]] void message_file_not_found(const run_state& r, const file_names& names,
                                         const std::string& argument) {
  std::optional<std::string> typed;
  if (argument != r.message_file && is_regular_file(argument)) typed = argument;
  throw message_file_missing(r.message_file, find_backup(names), typed);
}

[[noreturn]] void cannot_open(const std::string& name, int error) {
  throw file_error(file_operation::open, name, error);
}

// Opens the message file for the scan, after making sure that it is a regular file: a FIFO
// or a device could block the open itself.
void open_message_file(run_state& r, const file_names& names, const std::string& argument) {
  struct stat st;
  if (::stat(r.message_file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) message_file_not_found(r, names, argument);
    cannot_open(r.message_file, errno);
  }
  if (!S_ISREG(st.st_mode)) throw not_a_regular_file(r.message_file);
  r.in = unique_fd(retry_interrupted([&] {
    return ::open(r.message_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }));
  if (!r.in.is_open()) cannot_open(r.message_file, errno);
  if (::fstat(r.in.get(), &r.original) != 0 || !S_ISREG(r.original.st_mode)) {
    throw not_a_regular_file(r.message_file);
  }
}

// Standard input is read twice (scan and copy), so it goes to a work file first.
void spool_standard_input(run_state& r) {
  r.message_file.assign(1, '-');  // assigning "-" trips a false -Wrestrict in GCC 12
  work_file& spool = r.work->create();
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    check_interrupt();
    ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw file_error(file_operation::read, "standard input", errno);
    if (got == 0) break;
    spool.write(buffer.data(), static_cast<std::size_t>(got));
  }
  spool.park();
  r.in = unique_fd(::dup(spool.fd()));
  if (!r.in.is_open()) cannot_open("-", errno);
  ::fstat(r.in.get(), &r.original);
  mode_t mask = ::umask(0);
  ::umask(mask);
  r.original.st_mode = S_IFREG | (0666 & ~mask);
}

// The input of a run: the named message file, or standard input for "-" with -o.
void open_input(run_state& r, const std::string& argument) {
  if (argument == "-") {
    r.work.emplace(work_directory());
    spool_standard_input(r);
    return;
  }
  file_names names = derive_names(argument);
  r.message_file = find_message_file(names);
  r.backup_name = names.backup_name;
  open_message_file(r, names, argument);
}

// Writing the screen into the file being sorted would change it under the scan.
void check_own_outputs(run_state& r) {
  if (r.message_file == "-") return;
  struct stat st;
  const char* which = nullptr;
  if (::fstat(STDOUT_FILENO, &st) == 0 && same_file(st, r.original)) {
    which = "standard output";
  } else if (::fstat(STDERR_FILENO, &st) == 0 && same_file(st, r.original)) {
    which = "standard error";
  }
  if (which == nullptr) return;
  r.screen.silence();
  r.echo_aborts = false;
  int fd = std::string_view(which) == "standard output" ? STDERR_FILENO : STDOUT_FILENO;
  std::string text = stream_is_the_file(which);
  if (::fstat(fd, &st) != 0 || !same_file(st, r.original)) {
    write_all(fd, text.data(), text.size());
  }
  throw run_abort({});
}

void move_to_backup(run_state& r) {
  if (int error = rename_no_replace(r.message_file, r.backup_name); error != 0) {
    throw backup_rename_failed(error);
  }
  r.moved_to_backup = true;
  // The file renamed must be the file opened (a symbolic link's target: the link itself is
  // what moves); another one could have taken its place.
  struct stat st;
  if (::stat(r.backup_name.c_str(), &st) != 0 || !same_file(st, r.original)) {
    throw changed_during_run(r.backup_name);
  }
}

[[noreturn]] void write_failed(const std::string& name, int error) {
  throw file_error(file_operation::write, name, error);
}

// Takes back the name `path` of a new file that could not be made durable, if it still names
// that file (`linked`). False when the name still stands for it.
bool unlink_if_ours(const std::string& path, const struct stat& linked) {
  struct stat there;
  if (::lstat(path.c_str(), &there) != 0 || !same_file(linked, there)) return true;
  return ::unlink(path.c_str()) == 0;
}

// -o FILE may name neither something other than a regular file (a device or a FIFO would be
// replaced by a regular file) nor the input itself, which -o promises to leave alone.
void check_output(const run_state& r, const std::string& output) {
  struct stat st;
  if (output == "-" || ::stat(output.c_str(), &st) != 0) return;
  if (!S_ISREG(st.st_mode)) throw not_a_regular_file(output);
  if (same_file(st, r.original)) throw output_is_the_input(output);
}

// The new file, without a name until it is complete, in the directory where it will stand
// (or among the work files, for standard output).
void create_new_file(run_state& r, const std::string& destination) {
  if (destination == "-") {
    r.new_file = create_private_file(r.work->directory(), r.work->directory() + "/zqp", false);
  } else {
    r.new_file = create_private_file(directory_of(destination), destination + ".zqp", true);
  }
  if (!r.new_file.fd.is_open()) {
    throw file_error(file_operation::create, destination, r.new_file.error);
  }
}

// Shows an abort's text or the restore line on the screen and, line by line, on standard
// error when the screen is not a terminal's.
void show_abort_text(run_state& r, const std::string& text) {
  r.screen.print(text);
  if (!r.echo_aborts) return;
  std::string copy = abort_copy(text);
  write_all(STDERR_FILENO, copy.data(), copy.size());
}

// From here on, an input cut short while it is mapped (SIGBUS) still ends as close-down would,
// its texts shown as every abort's are.
void plan_for_lost_mapping(run_state& r) {
  lost_mapping_plan plan;
  plan.abort_text =
      changed_during_run(r.moved_to_backup ? r.backup_name : r.message_file).screen_text();
  plan.temp_name = r.new_file.temp_name;
  if (r.moved_to_backup) {
    plan.backup_name = r.backup_name;
    plan.message_name = r.message_file;
    plan.restored_text = restored_line(r.message_file);
    plan.appeared_text = appeared_line(r.message_file, r.backup_name);
    plan.stranded_text = stranded_line(r.message_file, r.backup_name);
  }
  plan.cursor_restore = r.screen.cursor_restore();
  plan.fd = r.screen_fd;
  plan.copy_fd = r.echo_aborts ? STDERR_FILENO : -1;
  r.lost_mapping = std::make_unique<lost_mapping_guard>(plan);
}

// Another program that wrote to the backup during the run (one that held the file open, or
// found it under its new name) would lose what it wrote if the sorted file replaced it.
void check_input_unchanged(const run_state& r, const std::string& name) {
  struct stat st;
  if (::fstat(r.in.get(), &st) != 0 || st.st_size != r.original.st_size ||
      st.st_mtim.tv_sec != r.original.st_mtim.tv_sec ||
      st.st_mtim.tv_nsec != r.original.st_mtim.tv_nsec) {
    throw changed_during_run(name);
  }
}

// The original's owner and group where the system allows them, and its permission bits;
// a group that cannot be kept gets no more access than the original gave everyone else.
void give_ownership(const run_state& r, const struct stat& model, const std::string& name) {
  int fd = r.new_file.fd.get();
  mode_t mode = model.st_mode & 0777;
  if (::fchown(fd, model.st_uid, model.st_gid) != 0) {
    ::fchown(fd, static_cast<uid_t>(-1), model.st_gid);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_gid != model.st_gid) {
    mode &= ~static_cast<mode_t>(070) | ((mode & 07) << 3);
  }
  if (::fchmod(fd, mode) != 0) write_failed(name, errno);
}

// Makes the new file's bytes durable and notes which file it is, so that a name given to it
// can be taken back.
void sync_new_file(run_state& r, const std::string& name) {
  if (retry_interrupted([&] { return ::fsync(r.new_file.fd.get()); }) != 0) {
    write_failed(name, errno);
  }
  if (::fstat(r.new_file.fd.get(), &r.linked_file) != 0) write_failed(name, errno);
}

// Makes the new file durable, then gives it the message file's name, then makes the name
// durable: until the last step the user's file is the backup alone.
void install_in_place(run_state& r) {
  check_input_unchanged(r, r.backup_name);
  give_ownership(r, r.original, r.message_file);
  sync_new_file(r, r.message_file);
  check_interrupt();  // the last moment at which an interruption still puts the file back
  if (int error = link_private_file(r.new_file, r.message_file); error != 0) {
    if (error == EEXIST) {
      r.name_taken = true;  // left as it is; the backup stays
      throw program_aborted(appeared_line(r.message_file, r.backup_name));
    }
    write_failed(r.message_file, error);
  }
  r.linked = true;
  r.new_file.temp_name.clear();
  // What another program wrote to the backup while the new file went to the disk would be
  // lost as well.
  check_input_unchanged(r, r.backup_name);
  if (int error = sync_directory(directory_of(r.message_file)); error != 0) {
    write_failed(r.message_file, error);
  }
  // Its bytes are durable since the fsync: what closing it might still report changes nothing.
  r.new_file.fd.close();
  r.complete = true;
  r.lost_mapping->release();
}

// Copies the finished new file to standard output.
void send_to_standard_output(const run_state& r) {
  int fd = r.new_file.fd.get();
  off_t at = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) write_failed("standard output", errno);
  while (at < st.st_size) {
    check_interrupt();
    ssize_t sent = ::sendfile(STDOUT_FILENO, fd, &at, static_cast<std::size_t>(st.st_size - at));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) {
      std::vector<char> buffer(std::size_t{1} << 20);
      while (at < st.st_size) {
        check_interrupt();
        ssize_t got =
            retry_interrupted([&] { return ::pread(fd, buffer.data(), buffer.size(), at); });
        if (got <= 0) write_failed("standard output", got < 0 ? errno : EIO);
        if (int error = write_all(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(got));
            error != 0) {
          write_failed("standard output", error);
        }
        at += got;
      }
      break;
    }
    if (sent <= 0) write_failed("standard output", sent < 0 ? errno : EIO);
  }
}

// -o FILE: the new file replaces FILE at once, or is created; the input stays as it is.
void install_as_output(run_state& r, const std::string& output) {
  check_input_unchanged(r, r.message_file);
  if (output == "-") {
    send_to_standard_output(r);
    r.complete = true;
    return;
  }
  struct stat model = r.original;
  struct stat existing;
  if (::stat(output.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) model = existing;
  give_ownership(r, model, output);
  sync_new_file(r, output);
  check_interrupt();
  const bool replaces = path_exists(output);
  if (int error = replace_with_private_file(r.new_file, output); error != 0) {
    write_failed(output, error);
  }
  r.new_file.temp_name.clear();
  if (int error = sync_directory(directory_of(output)); error != 0) {
    // A file that did not exist is taken back; one that was replaced is gone already.
    if (!replaces && unlink_if_ours(output, r.linked_file)) write_failed(output, error);
    r.complete = true;
    throw output_not_durable(output, error);
  }
  r.complete = true;
  r.new_file.fd.close();  // durable since the fsync
}

void show_closing_rows(run_state& r, const scan_summary& scan) {
  r.rows.write_done();
  if (scan.messages == 0) {
    r.screen.print(no_headers_line());
  }
}

void sort_file(run_state& r, const std::string& argument) {
  const bool in_place = r.command.mode == run_mode::sort_in_place;
  open_input(r, argument);
  check_own_outputs(r);
  if (!in_place) check_output(r, r.command.output);
  if (in_place) {
    if (auto backup = find_backup(derive_names(argument))) {
      throw backup_exists(*backup, r.message_file);
    }
    check_interrupt();
    move_to_backup(r);
  }
  if (!r.work) r.work.emplace(work_directory());
  const std::string destination = in_place ? r.message_file : r.command.output;
  create_new_file(r, destination);
  r.screen.print("\n");
  r.screen.print(sorting_line(r.message_file));

  plan_for_lost_mapping(r);
  const std::string& input_name = in_place ? r.backup_name : r.message_file;
  screen_progress progress(
      r.screen, r.rows, std::chrono::milliseconds(test_setting("KORVANT_TEST_BAR_DELAY_MS", 1000)));
  scan_summary scan = sort_message_file(r.in.get(), input_name, r.new_file.fd.get(),
                                        destination == "-" ? "standard output" : destination,
                                        *r.work, progress, pipeline_options_for(r.command));
  progress.stop();
  if (in_place) {
    install_in_place(r);
  } else {
    install_as_output(r, destination);
  }
  show_closing_rows(r, scan);
}

// The input of -c and -l, which read it where it stands.
void open_to_read(run_state& r, const std::string& argument) {
  open_input(r, argument);
  if (!r.work) r.work.emplace(work_directory());
  plan_for_lost_mapping(r);
}

// -c: whether sorting would move no message.
bool check_file(run_state& r, const std::string& argument) {
  open_to_read(r, argument);
  sort_progress quiet;
  order_check result = check_message_file(r.in.get(), r.message_file, *r.work, quiet,
                                          pipeline_options_for(r.command));
  std::string line = check_line(r.message_file, result.scan, result.in_order);
  if (int error = write_all(STDOUT_FILENO, line.data(), line.size()); error != 0) {
    write_failed("standard output", error);
  }
  return result.in_order;
}

// -l: one line per thread on standard output.
void list_file(run_state& r, const std::string& argument, bool with_heading) {
  open_to_read(r, argument);
  thread_list_writer out(STDOUT_FILENO);
  if (with_heading) out.heading(r.message_file);
  sort_progress quiet;
  list_message_threads(r.in.get(), r.message_file, *r.work, quiet, pipeline_options_for(r.command),
                       [&](const thread_listing& t) { out.thread(t); });
  if (int error = out.finish(); error != 0) write_failed("standard output", error);
}

int report_abort(run_state& r, const run_abort& abort) {
  if (!abort.stderr_text().empty()) r.screen.write_to_stderr(abort.stderr_text());
  show_abort_text(r, abort.screen_text());
  return abort.signal() != 0 ? status_signal_base + abort.signal() : status_aborted;
}

// One file's run; returns its exit status.
int run_file(run_state& r, const std::string& argument) {
  try {
    switch (r.command.mode) {
      case run_mode::check:
        return check_file(r, argument) ? status_done : status_aborted;
      case run_mode::list:
        list_file(r, argument, r.command.files.size() > 1);
        return status_done;
      default:
        sort_file(r, argument);
        return status_done;
    }
  } catch (...) {
    return report_abort(r, abort_for(std::current_exception()));
  }
}

// The backup goes back to the message file's name, never over anything that stands there.
// Tests make it fail for other reasons through KORVANT_TEST_RESTORE_ERROR, since they run as
// root, whom permissions do not stop.
int restore_backup(const run_state& r) {
  if (const char* forced = std::getenv("KORVANT_TEST_RESTORE_ERROR")) return std::atoi(forced);
  return rename_no_replace(r.backup_name, r.message_file);
}

// The one close-down path of a file's run: closes what is open, removes an incomplete new
// file and every work file, and puts the user's file back under its name when the run did
// not complete.
void close_down(run_state& r) {
  if (r.lost_mapping) r.lost_mapping->release();
  r.in.close();
  // A link that cannot be taken back leaves the sorted file at the name: the backup stays.
  if (r.linked && !r.complete && !unlink_if_ours(r.message_file, r.linked_file)) {
    r.name_taken = true;
    show_abort_text(r, sorted_not_durable_line(r.message_file, r.backup_name));
  }
  // A temporary name: that of a new file that did not get its place, or one that could not
  // be removed when the file was made.
  if (!r.new_file.temp_name.empty()) ::unlink(r.new_file.temp_name.c_str());
  r.new_file.fd.close();
  if (r.work) r.work->remove_all();
  if (r.moved_to_backup && !r.complete && !r.name_taken) {
    int error = restore_backup(r);
    show_abort_text(r, error == 0        ? restored_line(r.message_file)
                       : error == EEXIST ? appeared_line(r.message_file, r.backup_name)
                                         : stranded_line(r.message_file, r.backup_name));
  }
}

bool shows_screen(const command_line& command) {
  return !command.quiet && command.mode != run_mode::check && command.mode != run_mode::list;
}

// The screen goes to standard output, or to standard error when the sorted file does.
int screen_fd(const command_line& command) {
  return command.mode == run_mode::sort_to_output && command.output == "-" ? STDERR_FILENO
                                                                           : STDOUT_FILENO;
}

int run_files(const command_line& command) {
  const int fd = screen_fd(command);
  console screen(shows_screen(command) ? console::mode_for(fd) : console::mode::silent, fd);
  int status = status_done;
  for (const std::string& file : command.files) {
    run_state r(screen, command);
    r.echo_aborts = !screen.is_live() && fd == STDOUT_FILENO;
    r.screen_fd = shows_screen(command) ? fd : -1;
    if (shows_screen(command)) {
      screen.begin();
      show_banner(screen);
    }
    int file_status = run_file(r, file);
    close_down(r);
    screen.end();
    // A signal that came while the run could not look (blocked in a system call) still
    // counts; one that came after the new file was in place does not undo the run.
    if (int signal = interrupt_received(); signal != 0 && !r.complete) {
      return status_signal_base + signal;
    }
    if (file_status != status_done) status = file_status;
  }
  return status;
}

void write_lines(int fd, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  write_all(fd, text.data(), text.size());
}

}  // namespace
}  // namespace korvant

int main(int argc, char** argv) {
  using namespace korvant;
  // A closed standard descriptor would be taken by the first file opened, and the screen or
  // the sorted output would then land in it.
  bool closed[3] = {};
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    closed[fd] = ::fcntl(fd, F_GETFD) < 0;
    if (closed[fd] && ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) {
      return status_aborted;
    }
  }
  command_line command = parse_command_line(argc, argv);
  // Messages read from, or sorted into, a closed stream would be lost without a word.
  if (command.mode == run_mode::sort_to_output &&
      ((command.output == "-" && closed[STDOUT_FILENO]) ||
       (command.files.front() == "-" && closed[STDIN_FILENO]))) {
    const std::string text = stream_closed();
    write_all(STDERR_FILENO, text.data(), text.size());
    return status_aborted;
  }
  switch (command.mode) {
    case run_mode::version: {
      std::string line = title_line();
      return write_all(STDOUT_FILENO, line.data(), line.size()) == 0 ? status_done : status_aborted;
    }
    case run_mode::usage_error:
      write_lines(STDERR_FILENO, command.error_lines);
      return status_usage;
    case run_mode::help:
    case run_mode::no_file_named: {
      console screen(console::mode_for(STDOUT_FILENO));
      screen.begin();
      show_banner(screen);
      if (command.mode == run_mode::help) {
        show_help(screen);
      } else {
        show_missing_name(screen);
      }
      screen.end();
      return command.mode == run_mode::help ? status_done : status_usage;
    }
    default:
      catch_interrupts();
      return run_files(command);
  }
}
