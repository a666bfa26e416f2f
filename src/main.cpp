// Run control: the argument, the file names, the checks before anything changes, the backup,
// the work files, the three phases and the one close-down path.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Everything a run opens or creates, so that eoj can release exactly what exists.
struct run_state {
  explicit run_state(console& s) : screen(s), rows(s) {}

  console& screen;
  progress_rows rows;
  std::string message_file;  // the ".ato" file as found, directory part as typed
  std::string buname;
  mode_t mode = 0600;
  unique_fd in;
  std::optional<text_output> out;
  bool out_created = false;
  bool complete = false;
  std::optional<work_area> work;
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

void check_message_file(run_state& r) {
  unique_fd probe(::open(r.message_file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!probe.is_open()) {
    if (errno == ENOENT || errno == ENOTDIR) {
      throw program_aborted("The file " + r.message_file + " cannot be found.\n" +
                            "Please check the spelling of the filename and the path.\n");
    }
    throw program_aborted("The file " + r.message_file + " cannot be opened (" +
                          system_reason(errno) + ").\n");
  }
  struct stat st;
  if (::fstat(probe.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw program_aborted("The file " + r.message_file + " is not a regular file.\n");
  }
  r.mode = st.st_mode & 0777;
}

void move_to_backup(run_state& r) {
  if (int error = rename_no_replace(r.message_file, r.buname); error != 0) {
    throw run_abort("\n", "Renaming Ato File to Bak Failed.  Program Aborted.\n: " +
                              system_reason(error) + "\n");
  }
}

void open_backup(run_state& r) {
  r.in = unique_fd(::open(r.buname.c_str(), O_RDONLY | O_CLOEXEC));
  if (!r.in.is_open()) {
    throw program_aborted("The file " + r.buname + " cannot be found.\n");
  }
}

void create_new_file(run_state& r) {
  // O_EXCL: whatever appeared at the name since the rename is never overwritten.
  unique_fd fd(::open(r.message_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.is_open()) {
    throw program_aborted("Unable to create the file " + r.message_file + " (" +
                          system_reason(errno) + ").\n");
  }
  r.out_created = true;
  remove_if_mapping_lost(r.message_file);
  ::fchmod(fd.get(), r.mode);  // the original's permissions; a file system may not keep them
  r.out.emplace(std::move(fd), r.message_file);
}

// Maps the backup for the copy, after checking that it still holds what the scan read.
mapped_file map_backup(const run_state& r, std::uint64_t input_end) {
  struct stat st;
  std::string changed = "The file " + r.buname + " changed during the run.\n";
  if (::fstat(r.in.get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) < input_end) {
    throw program_aborted(changed);
  }
  catch_lost_mapping(program_aborted(changed).screen_text() + r.screen.cursor_restore());
  return mapped_file(r.in.get(), input_end, r.buname);
}

void sortfile(run_state& r, const std::string& argument) {
  file_names names = derive_names(argument);
  r.message_file = find_message_file(names);
  r.buname = names.buname;
  check_message_file(r);
  if (auto backup = find_backup(names)) {
    throw program_aborted("The file " + *backup + " already exists.\n");
  }
  check_interrupt();
  move_to_backup(r);

  r.work.emplace(work_directory());
  work_file& tp1 = r.work->create();
  work_file& tp2 = r.work->create();
  open_backup(r);
  create_new_file(r);
  r.screen.print("\n");
  r.screen.print(" Sorting file " + r.message_file + "\n");

  scan_summary scan;
  {
    // The thread index is needed only while scanning; its memory goes before the sort's.
    piece_reader reader(r.in.get(), r.buname);
    message_index index(tp1, tp2);
    scan = readmsgs(reader, index, r.rows);
  }
  tp1.restart();  // work file 1 now becomes the order list
  sortmsgs(tp2, tp1, *r.work, r.rows, scan.messages);
  mapped_file backup = map_backup(r, scan.input_end);
  writesorted(backup, *r.out, tp1, r.rows, scan);
  r.complete = true;
  keep_if_mapping_lost(r.message_file);
}

int report_abort(run_state& r, const run_abort& abort) {
  if (!abort.stderr_text().empty()) r.screen.write_to_stderr(abort.stderr_text());
  r.screen.print(abort.screen_text());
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
    sortfile(r, argv[1]);
    return status_done;
  } catch (const run_abort& abort) {
    return report_abort(r, abort);
  } catch (const std::bad_alloc&) {
    return report_abort(r, program_aborted("Not enough memory.\n"));
  } catch (const std::exception& e) {
    return report_abort(r, program_aborted(std::string(e.what()) + "\n"));
  }
}

// The one close-down path: closes what is open, removes an incomplete new file and every
// work file, and gives the cursor back. It never touches the backup.
void eoj(run_state& r) {
  r.in.close();
  r.out.reset();
  if (r.out_created && !r.complete) ::unlink(r.message_file.c_str());
  if (r.work) r.work->remove_all();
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
  int status = run(r, argc, argv);
  eoj(r);
  return status;
}
