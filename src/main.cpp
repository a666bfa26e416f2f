// Run control: the argument, the file names, the checks before anything changes, the backup,
// the work files, the three phases and the one close-down path.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "index/message_index.h"
#include "order/sort_messages.h"
#include "platform/files.h"
#include "platform/mapped_file.h"
#include "platform/piece_reader.h"
#include "platform/run_abort.h"
#include "platform/signals.h"
#include "platform/text_output.h"
#include "platform/work_files.h"
#include "rewrite/write_sorted.h"
#include "screen/console.h"
#include "screen/progress.h"

namespace korvant {
namespace {

constexpr std::string_view title = "KORVANT Program. [Version 1.0]";
constexpr std::string_view notice =
    "Threads together, in date order; the original file is kept as .bak.";

constexpr int status_done = 0;
constexpr int status_aborted = 1;
constexpr int status_no_argument = 2;
constexpr int status_signal_base = 128;

// Everything a run opens, creates or moves, so that close-down can undo exactly what exists.
struct run_state {
  explicit run_state(console& s) : screen(s), rows(s) {}

  console& screen;
  progress_rows rows;
  std::string message_file;  // the ".ato" file as found, directory part as typed
  std::string backup_name;
  struct stat original {};  // the message file as it was before the run
  unique_fd in;             // the user's file, opened before it became the backup
  bool moved_to_backup = false;
  private_file new_file;
  bool name_taken = false;  // something else appeared at the message file's name
  bool linked = false;      // the new file carries the message file's name
  bool complete = false;    // the new file is durable under its name: nothing to undo
  std::optional<work_area> work;
  // Where the screen is not on a terminal, abort texts go to standard error as well, so that
  // a redirected run still says why it stopped.
  bool echo_aborts = false;
};

void show_banner(console& screen) {
  screen.print("\n");
  screen.print(std::string(title) + "  Program to sort AutoSig files.\n");
  screen.print(notice);
  screen.print("\n");
  screen.print("\n");
}

void show_usage(console& screen) {
  screen.print("Correct Usage: KORVANT Filename [Where Filename is the");
  screen.print(" Name of the\n");
  screen.print("               File to be Sorted.  Be Sure to Include the");
  screen.print(" Path if\n");
  screen.print("               the File is Not in the Current Directory].\n");
}

// The message file: base + ".ato", or else the first name that differs from it only in the
// case of the extension, as files copied from case-blind systems have (FORUM.ATO).
std::string find_message_file(const file_names& names) {
  if (path_exists(names.name)) return names.name;
  if (auto variant = find_extension_variant(names.dir, names.base, "ato")) {
    return names.dir + *variant;
  }
  return names.name;
}

// Anything at base + ".bak", or at a name that differs from it only in the case of the
// extension, is a backup that a run must not overwrite.
std::optional<std::string> find_backup(const file_names& names) {
  if (path_exists(names.buname)) return names.buname;
  if (auto variant = find_extension_variant(names.dir, names.base, "bak")) {
    return names.dir + *variant;
  }
  return std::nullopt;
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

[[noreturn]] void message_file_not_found(const run_state& r, const file_names& names,
                                         const std::string& argument) {
  std::string text = "The file " + r.message_file + " cannot be found.\n" +
                     "Please check the spelling of the filename and the path.\n";
  if (auto backup = find_backup(names)) {
    text += *backup + " exists; rename it to " + r.message_file + " to sort it again.\n";
  }
  if (argument != r.message_file && is_regular_file(argument)) {
    text += "To sort " + argument + ", copy or rename it to " + r.message_file + " first.\n";
  }
  throw program_aborted(text);
}

// Opens the message file for the scan, after making sure that it is a regular file: a FIFO
// or a device could block the open itself.
void open_message_file(run_state& r, const file_names& names, const std::string& argument) {
  struct stat st;
  if (::stat(r.message_file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) message_file_not_found(r, names, argument);
    throw program_aborted("The file " + r.message_file + " cannot be opened (" +
                          system_reason(errno) + ").\n");
  }
  std::string not_regular = "The file " + r.message_file + " is not a regular file.\n";
  if (!S_ISREG(st.st_mode)) throw program_aborted(not_regular);
  r.in = unique_fd(::open(r.message_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!r.in.is_open()) {
    throw program_aborted("The file " + r.message_file + " cannot be opened (" +
                          system_reason(errno) + ").\n");
  }
  if (::fstat(r.in.get(), &r.original) != 0 || !S_ISREG(r.original.st_mode)) {
    throw program_aborted(not_regular);
  }
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writing the screen into the file being sorted would change the backup under the scan.
void check_own_outputs(run_state& r) {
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
  std::string text = "korvant: " + std::string(which) + " is the file being sorted\n";
  if (::fstat(fd, &st) != 0 || !same_file(st, r.original)) {
    write_all(fd, text.data(), text.size());
  }
  throw run_abort({});
}

void move_to_backup(run_state& r) {
  if (int error = rename_no_replace(r.message_file, r.backup_name); error != 0) {
    throw run_abort("\n", "Renaming Ato File to Bak Failed.  Program Aborted.\n: " +
                              system_reason(error) + "\n");
  }
  r.moved_to_backup = true;
  // The file renamed must be the file opened; another one could have taken its place.
  struct stat st;
  if (::lstat(r.backup_name.c_str(), &st) != 0 || !same_file(st, r.original)) {
    throw program_aborted("The file " + r.backup_name + " changed during the run.\n");
  }
}

void create_new_file(run_state& r) {
  r.new_file = create_private_file(directory_of(r.message_file), r.message_file + ".zqp", true);
  if (!r.new_file.fd.is_open()) {
    throw program_aborted("Unable to create the file " + r.message_file + " (" +
                          system_reason(r.new_file.error) + ").\n");
  }
}

std::string restored_line(const run_state& r) {
  return "The file " + r.message_file + " is unchanged.\n";
}
std::string appeared_line(const run_state& r) {
  return "The file " + r.message_file + " appeared during the run; your messages are in " +
         r.backup_name + ".\n";
}
std::string stranded_line(const run_state& r) {
  return "Your messages are in " + r.backup_name + ": rename it to " + r.message_file +
         " to restore them.\n";
}

// Maps the backup for the copy, after checking that it still holds what the scan read.
mapped_file map_backup(const run_state& r, std::uint64_t input_end) {
  struct stat st;
  std::string changed = "The file " + r.backup_name + " changed during the run.\n";
  if (::fstat(r.in.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < input_end) {
    throw program_aborted(changed);
  }
  lost_mapping_plan plan;
  plan.abort_text = program_aborted(changed).screen_text();
  plan.temp_name = r.new_file.temp_name;
  plan.backup_name = r.backup_name;
  plan.message_name = r.message_file;
  plan.restored_text = restored_line(r);
  plan.appeared_text = appeared_line(r);
  plan.stranded_text = stranded_line(r);
  plan.cursor_restore = r.screen.cursor_restore();
  catch_lost_mapping(plan);
  return mapped_file(r.in.get(), input_end, r.backup_name);
}

// Another program that wrote to the backup during the run (one that held the file open, or
// found it under its new name) would lose what it wrote if the sorted file replaced it.
void check_backup_unchanged(const run_state& r) {
  struct stat st;
  if (::fstat(r.in.get(), &st) != 0 || st.st_size != r.original.st_size ||
      st.st_mtim.tv_sec != r.original.st_mtim.tv_sec ||
      st.st_mtim.tv_nsec != r.original.st_mtim.tv_nsec) {
    throw program_aborted("The file " + r.backup_name + " changed during the run.\n");
  }
}

// The original's owner and group where the system allows them, and its permission bits;
// a group that cannot be kept gets no more access than the original gave everyone else.
void give_original_ownership(const run_state& r) {
  int fd = r.new_file.fd.get();
  mode_t mode = r.original.st_mode & 0777;
  if (::fchown(fd, r.original.st_uid, r.original.st_gid) != 0) {
    ::fchown(fd, static_cast<uid_t>(-1), r.original.st_gid);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_gid != r.original.st_gid) {
    mode &= ~static_cast<mode_t>(070) | ((mode & 07) << 3);
  }
  if (::fchmod(fd, mode) != 0) {
    throw program_aborted("Unable to write the file " + r.message_file + " (" +
                          system_reason(errno) + ").\n");
  }
}

// Makes the new file durable, then gives it the message file's name, then makes the name
// durable: until the last step the user's file is the backup alone.
void install_new_file(run_state& r) {
  check_backup_unchanged(r);
  give_original_ownership(r);
  auto failed = [&](int error) {
    throw program_aborted("Unable to write the file " + r.message_file + " (" +
                          system_reason(error) + ").\n");
  };
  if (::fsync(r.new_file.fd.get()) != 0) failed(errno);
  if (int error = link_private_file(r.new_file, r.message_file); error != 0) {
    if (error == EEXIST) {
      r.name_taken = true;  // left as it is; the backup stays
      throw program_aborted(appeared_line(r));
    }
    failed(error);
  }
  r.linked = true;
  r.new_file.temp_name.clear();
  if (int error = sync_directory(directory_of(r.message_file)); error != 0) failed(error);
  if (int error = r.new_file.fd.close(); error != 0) failed(error);
  r.complete = true;
  release_lost_mapping();
}

void sort_file(run_state& r, const std::string& argument) {
  file_names names = derive_names(argument);
  r.message_file = find_message_file(names);
  r.backup_name = names.buname;
  open_message_file(r, names, argument);
  check_own_outputs(r);
  if (auto backup = find_backup(names)) {
    throw program_aborted("The file " + *backup + " already exists.\n" +
                          "Remove or rename it to sort " + r.message_file + " again.\n");
  }
  check_interrupt();
  move_to_backup(r);

  r.work.emplace(work_directory());
  work_file& tp1 = r.work->create();
  work_file& tp2 = r.work->create();
  create_new_file(r);
  r.screen.print("\n");
  r.screen.print(" Sorting file " + r.message_file + "\n");

  scan_summary scan;
  {
    // The thread index is needed only while scanning; its memory goes before the sort's.
    piece_reader reader(r.in.get(), r.backup_name);
    message_index index(tp1, tp2);
    scan = readmsgs(reader, index, r.rows);
  }
  tp1.restart();  // work file 1 now becomes the order list
  sortmsgs(tp2, tp1, *r.work, r.rows, scan.messages);
  mapped_file backup = map_backup(r, scan.input_end);
  text_output out(unique_fd(::dup(r.new_file.fd.get())), r.message_file);
  writesorted(backup, out, tp1, r.rows, scan);
  install_new_file(r);
}

// Shows an abort's text or the restore line on the screen and, line by line, on standard
// error when the screen is not a terminal's.
void show_abort_text(run_state& r, const std::string& text) {
  r.screen.print(text);
  if (!r.echo_aborts) return;
  std::string copy;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) copy += "korvant: " + text.substr(at, end - at) + "\n";
    at = end + 1;
  }
  write_all(STDERR_FILENO, copy.data(), copy.size());
}

int report_abort(run_state& r, const run_abort& abort) {
  if (!abort.stderr_text().empty()) r.screen.write_to_stderr(abort.stderr_text());
  show_abort_text(r, abort.screen_text());
  return abort.signal() != 0 ? status_signal_base + abort.signal() : status_aborted;
}

int run(run_state& r, int argc, char** argv) {
  r.screen.scrinit();
  show_banner(r.screen);
  if (argc < 2) {
    r.screen.print("\n");
    r.screen.print("The Name of the File to Sort is Missing.\n");
    r.screen.print("\n");
    show_usage(r.screen);
    r.screen.print("\n");
    return status_no_argument;
  }
  std::string_view argument = argv[1];
  if (argument == "-h" || argument == "--help") {
    r.screen.print("\n");
    show_usage(r.screen);
    r.screen.print("\n");
    return status_done;
  }
  try {
    sort_file(r, argv[1]);
    return status_done;
  } catch (const run_abort& abort) {
    return report_abort(r, abort);
  } catch (const std::bad_alloc&) {
    return report_abort(r, program_aborted("Not enough memory.\n"));
  } catch (const std::exception& e) {
    return report_abort(r, program_aborted(std::string(e.what()) + "\n"));
  }
}

// The backup goes back to the message file's name, never over anything that stands there.
// Tests make it fail for other reasons through KORVANT_TEST_RESTORE_ERROR, since they run as
// root, whom permissions do not stop.
int restore_backup(const run_state& r) {
  if (const char* forced = std::getenv("KORVANT_TEST_RESTORE_ERROR")) return std::atoi(forced);
  return rename_no_replace(r.backup_name, r.message_file);
}

// Takes back the link of a new file that could not be made durable, if it still is ours.
void unlink_new_file(const run_state& r) {
  struct stat ours, there;
  if (::fstat(r.new_file.fd.get(), &ours) == 0 && ::lstat(r.message_file.c_str(), &there) == 0 &&
      same_file(ours, there)) {
    ::unlink(r.message_file.c_str());
  }
}

// The one close-down path: closes what is open, removes an incomplete new file and every
// work file, puts the user's file back under its name when the run did not complete, and
// gives the cursor back.
void close_down(run_state& r) {
  release_lost_mapping();
  r.in.close();
  if (!r.complete) {
    if (r.linked) unlink_new_file(r);
    if (!r.new_file.temp_name.empty()) ::unlink(r.new_file.temp_name.c_str());
  }
  r.new_file.fd.close();
  if (r.work) r.work->remove_all();
  if (r.moved_to_backup && !r.complete && !r.name_taken) {
    int error = restore_backup(r);
    show_abort_text(r, error == 0        ? restored_line(r)
                       : error == EEXIST ? appeared_line(r)
                                         : stranded_line(r));
  }
  r.screen.scrdone();
}

}  // namespace
}  // namespace korvant

int main(int argc, char** argv) {
  using namespace korvant;
  if (argc >= 2 && std::string_view(argv[1]) == "--version") {
    std::string line = std::string(title) + "\n";
    return write_all(STDOUT_FILENO, line.data(), line.size()) == 0 ? status_done : status_aborted;
  }
  catch_interrupts();
  console screen(console::mode_for(STDOUT_FILENO));
  run_state r(screen);
  r.echo_aborts = console::mode_for(STDOUT_FILENO) != console::mode::live;
  int status = run(r, argc, argv);
  close_down(r);
  // A signal that came while the run could not look (blocked in a system call) still counts;
  // one that came after the new file was in place does not undo the run.
  if (int signal = interrupt_received(); signal != 0 && !r.complete) {
    status = status_signal_base + signal;
  }
  return status;
}
