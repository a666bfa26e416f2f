// The real binary with system calls made to fail by support/fault_injection.cpp, preloaded:
// what a signal, a failing disk or a file system without some feature does to a run, where
// no real directory can be made to do it on demand.

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

// Which calls fail (the names of support/fault_injection.cpp).
struct fault {
  std::string always;  // "name:errno,...": every call of these fails (see fails_always)
  std::string func;    // and the nth call of this one
  long nth = 0;
  int error = 0;
};

// The cases that fail the nth of the Linux layer's calls, or one that only it makes (renameat2,
// O_TMPFILE, linkat), tell nothing of another layer's, which makes other calls.
constexpr const char* linux_calls_only =
    "counts and fails the calls that only the Linux layer makes";

// The KORVANT_FAULT_ALWAYS entry for a system where every call of `func` fails with `error`.
std::string fails_always(const std::string& func, int error) {
  return func + ":" + std::to_string(error);
}

std::string sorted_sample() {
  return read_file(source_dir() + "/examples/FORUM.sorted");
}

// The sample sorted in place, or to standard output (which shows no screen).
void expect_sorted(const run_result& r, const std::string& what, bool to_output) {
  EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
  EXPECT_EQ(r.err, "") << what;
  if (to_output) {
    EXPECT_TRUE(r.out == sorted_sample()) << what;
  } else {
    EXPECT_EQ(r.out, complete_screen("FORUM.ato", 12)) << what;
  }
}

class injected_faults : public e2e {
 protected:
  void SetUp() override { write_file(dir / "FORUM.ato", sample()); }

  run_result run_with(const strings& args, const fault& f, run_options options = {}) {
    const strings faults =
        with_injected_faults({"KORVANT_FAULT_ALWAYS=" + f.always, "KORVANT_FAULT_FUNC=" + f.func,
                              "KORVANT_FAULT_NTH=" + std::to_string(f.nth),
                              "KORVANT_FAULT_ERRNO=" + std::to_string(f.error)});
    options.env.insert(options.env.end(), faults.begin(), faults.end());
    return run(args, options);
  }

  // Nothing moved: the message file is as it was (`original`), alone, and no work file is
  // left.
  void expect_unchanged(const std::string& what, const std::string& original = sample()) {
    EXPECT_EQ(files(), strings{"FORUM.ato"}) << what;
    EXPECT_TRUE(read_file(dir / "FORUM.ato") == original) << what;
    EXPECT_TRUE(work_files().empty()) << what;
  }
  // The new file could not be written, the run said so, and nothing moved.
  void expect_write_failed(const run_result& r, const std::string& what,
                           const std::string& original = sample()) {
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_NE(r.out.find("Program Aborted.  Unable to write the file FORUM.ato (Input/output "
                         "error).\n\nThe file FORUM.ato is unchanged.\n"),
              std::string::npos)
        << what << "\n"
        << r.out;
    expect_unchanged(what, original);
  }
  void expect_sorted_in_place(const std::string& what, bool backup = true) {
    const strings sorted = backup ? strings{"FORUM.ato", "FORUM.bak"} : strings{"FORUM.ato"};
    EXPECT_EQ(files(), sorted) << what;
    EXPECT_TRUE(read_file(dir / "FORUM.ato") == sorted_sample()) << what;
    if (backup) {
      EXPECT_TRUE(read_file(dir / "FORUM.bak") == sample()) << what;
    }
    EXPECT_TRUE(work_files().empty()) << what;
  }
  // The work files and new files that a run left under a name, among the work files or here.
  strings leftover_names() const {
    strings left;
    for (const std::string& name : work_files()) left.push_back(work / name);
    for (const std::string& name : files()) {
      if (name.find(".korvant-") != std::string::npos) left.push_back(dir / name);
    }
    return left;
  }
  // Puts the file back for the next case.
  void restore_sample() {
    ::unlink((dir / "FORUM.bak").c_str());
    write_file(dir / "FORUM.ato", sample());
  }
};

// The copy fails on the file size limit, then the rename back to the message file's name is
// refused (the second renameat2; the first made the backup), which permissions do not do to
// root.
TEST_F(injected_faults, a_restore_that_fails_for_another_reason_says_where_the_messages_are) {
  if (!linux_layer) GTEST_SKIP() << linux_calls_only;
  run_options options;
  options.file_size_limit = 1000;
  run_result r = run_with({"FORUM"}, {"", "renameat2", 2, EACCES}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Program Aborted.  Unable to write the file FORUM.ato (File too large).\n\n"
                       "Your messages are in FORUM.bak: rename it to FORUM.ato to restore them.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(files(), strings{"FORUM.bak"});
  EXPECT_TRUE(read_file(dir / "FORUM.bak") == sample());
  EXPECT_TRUE(work_files().empty());
}

// The rename back is made durable like every other: the directory's fsync after it (the run's
// first, since the copy failed before the new file's) failing is said.
TEST_F(injected_faults, the_rename_back_is_synced_to_the_disk) {
  if (!linux_layer) GTEST_SKIP() << linux_calls_only;
  run_options options;
  options.file_size_limit = 1000;
  run_result r = run_with({"FORUM"}, {"", "fsync", 1, EIO}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Program Aborted.  Unable to write the file FORUM.ato (File too large).\n\n"
                       "The file FORUM.ato is unchanged.\nThe disk may not keep FORUM.ato under "
                       "its name (Input/output error).\n"),
            std::string::npos)
      << r.out;
  expect_unchanged("a failed directory sync after the rename back");
}

// A signal that comes during a call (EINTR) is only recorded by the run's handlers, so the
// call goes on and the run with it. The same call failing for good (EIO) shows that the
// number reaches the call that the case names.
TEST_F(injected_faults, interrupted_calls_go_on) {
  if (!linux_layer) GTEST_SKIP() << linux_calls_only;
  const std::string restored =
      "Program Aborted.  Unable to write the file FORUM.ato (Input/output error).\n\nThe file "
      "FORUM.ato is unchanged.\n";
  const std::string unwritten =
      "Program Aborted.  Unable to write the file FORUM.ato (Input/output error).\n";
  const std::string backup_failed =
      "Renaming Ato File to Bak Failed.  Program Aborted.\n: Input/output error\n";
  const struct {
    const char* what;
    strings args;
    std::string always;
    const char* func;
    long nth;
    std::string failure;  // what the run shows when the call fails for good
  } cases[] = {
      {"the message file's open",
       {"FORUM"},
       "",
       "open",
       1,
       "Program Aborted.  The file FORUM.ato cannot be opened (Input/output error).\n"},
      {"the new file's fsync", {"FORUM"}, "", "fsync", 1, restored},
      {"the directory's fsync", {"FORUM"}, "", "fsync", 2, restored},
      {"the rename to the backup", {"FORUM"}, "", "renameat2", 1, backup_failed},
      // Without a backup the sorted file and the original swap names, or, on a file system
      // that cannot swap them, the sorted file is renamed over the original.
      {"the swap with the original", {"--backup=none", "FORUM"}, "", "renameat2", 1, unwritten},
      {"the rename over the original",
       {"--backup=none", "FORUM"},
       fails_always("renameat2", EINVAL),
       "rename",
       1,
       unwritten},
      // A file system that cannot refuse to replace, nor link: a plain rename makes the backup.
      {"the plain rename to the backup",
       {"FORUM"},
       fails_always("renameat2", EINVAL) + "," + fails_always("link", EPERM),
       "rename",
       1,
       backup_failed},
      // Where sendfile cannot write to standard output, pread reads the new file for it.
      {"the read of the copy to standard output",
       {"-o", "-", "FORUM"},
       fails_always("sendfile", EINVAL),
       "pread",
       1,
       "korvant: write error: Input/output error\n"},
  };
  for (const auto& c : cases) {
    const bool to_output = c.args.front() == "-o";
    run_result r = run_with(c.args, {c.always, c.func, c.nth, EINTR});
    expect_sorted(r, c.what, to_output);
    if (to_output) {
      expect_unchanged(c.what);
    } else {
      expect_sorted_in_place(c.what, c.args.front() != "--backup=none");
      restore_sample();
    }

    r = run_with(c.args, {c.always, c.func, c.nth, EIO});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE((r.out + r.err).find(c.failure), std::string::npos) << c.what << "\n"
                                                                  << r.out << r.err;
    expect_unchanged(c.what);
  }
}

// Without O_TMPFILE, work files and the new file are made under a name and lose it at once,
// or when they get their place. A name that the system would not remove then (the first
// unlink fails) is removed at the end of the run, whatever else happened.
TEST_F(injected_faults, names_that_could_not_be_removed_at_once_are_removed_later) {
  if (!linux_layer) GTEST_SKIP() << linux_calls_only;
  const std::string no_tmpfile = fails_always("open_tmpfile", EOPNOTSUPP);
  const std::string unable_out =
      "Program Aborted.  Unable to write the file OUT (Input/output error).";
  const struct {
    const char* what;
    strings args;
    std::string always;  // besides O_TMPFILE
    std::string abort;   // the line that ends the run, or none for a complete one
  } cases[] = {
      // Records that outgrow memory go to work files.
      {"a work file, in place", {"-S", "64b", "FORUM"}, "", ""},
      // The new file stands among the work files until it is copied out.
      {"the new file for standard output", {"-o", "-", "FORUM"}, "", ""},
      // The new file waits beside OUT under a name of its own, which a failed rename leaves.
      {"the new file for OUT, not renamed",
       {"-o", "OUT", "FORUM"},
       "," + fails_always("rename", EIO),
       unable_out},
  };
  for (const auto& c : cases) {
    const bool to_output = c.args.front() == "-o";
    run_result r = run_with(c.args, {no_tmpfile + c.always, "unlink", 1, EIO});
    if (c.abort.empty()) {
      expect_sorted(r, c.what, to_output);
    } else {
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_NE(r.out.find("\n" + c.abort + "\n"), std::string::npos) << c.what << "\n" << r.out;
      EXPECT_EQ(r.err, "korvant: " + c.abort + "\n") << c.what;
    }
    if (to_output) {
      expect_unchanged(c.what);
    } else {
      expect_sorted_in_place(c.what);
    }

    // The premise: where every unlink fails, the name stays, so the case does make one.
    restore_sample();
    run_with(c.args, {no_tmpfile + c.always + "," + fails_always("unlink", EIO), "", 0, 0});
    strings left = leftover_names();
    EXPECT_FALSE(left.empty()) << c.what << ": no name was made";
    for (const std::string& name : left) ::unlink(name.c_str());
    restore_sample();
  }
}

// -o OUT whose directory cannot be synced once OUT has its name (the second fsync; the first
// is the new file's): an OUT that did not exist is taken back; one that existed is gone, and
// the run says that OUT holds the sorted messages, which the disk may not keep.
TEST_F(injected_faults, an_output_whose_directory_cannot_be_synced) {
  const std::string unable = "Program Aborted.  Unable to write the file OUT (Input/output error).";
  const std::string kept = "OUT holds the sorted messages, but the disk may not keep them.";
  const struct {
    const char* what;
    bool out_exists;
    std::string always;    // further calls that always fail
    strings screen_lines;  // the last lines of the screen, and standard error's
    strings files;
  } cases[] = {
      {"a new OUT", false, "", {unable}, {"FORUM.ato"}},
      {"an OUT replaced", true, "", {unable, kept}, {"FORUM.ato", "OUT"}},
      // The new OUT cannot be taken back either: it stands, and the screen says so.
      {"a new OUT that cannot be removed",
       false,
       fails_always("unlink", EIO),
       {unable, kept},
       {"FORUM.ato", "OUT"}},
  };
  for (const auto& c : cases) {
    ::unlink((dir / "OUT").c_str());
    if (c.out_exists) write_file(dir / "OUT", "an earlier sort");
    run_result r = run_with({"-o", "OUT", "FORUM"}, {c.always, "fsync", 2, EIO});
    EXPECT_EQ(r.status, 1) << c.what;
    std::string screen, echoed;
    for (const std::string& line : c.screen_lines) {
      screen += line + "\n";
      echoed += "korvant: " + line + "\n";
    }
    EXPECT_NE(r.out.find("\n" + screen), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(r.out.find("Done"), std::string::npos) << c.what;
    EXPECT_EQ(r.err, echoed) << c.what;
    EXPECT_EQ(files(), c.files) << c.what;
    EXPECT_TRUE(read_file(dir / "FORUM.ato") == sample()) << c.what;
    if (c.files.size() == 2) {
      EXPECT_TRUE(read_file(dir / "OUT") == sorted_sample()) << c.what;
    }
    EXPECT_TRUE(work_files().empty()) << c.what;
  }
}

// The new file's bytes are on the disk once its fsync succeeded: what its close reports
// afterwards (the second close; the first is the directory's) must not undo the run.
// In place, a directory that cannot be synced takes the new link back and puts the original
// there again; where the link cannot be taken back, the sorted file stays with the backup
// beside it, and the screen says which is which.
TEST_F(injected_faults, a_message_file_whose_directory_cannot_be_synced) {
  if (!linux_layer) GTEST_SKIP() << linux_calls_only;
  run_result r = run_with({"FORUM"}, {"", "fsync", 2, EIO});
  expect_write_failed(r, "taken back");

  r = run_with({"FORUM"}, {fails_always("unlink", EIO), "fsync", 2, EIO});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Program Aborted.  Unable to write the file FORUM.ato (Input/output "
                       "error).\n\nFORUM.ato holds the sorted messages, but the disk may not "
                       "keep them.\nThe original is in FORUM.bak.\n"),
            std::string::npos)
      << r.out;
  expect_sorted_in_place("not taken back");
}

// A new file of 64 MB or more is flushed to the disk behind the writer, by the first fsync of
// the run: a flush that fails there fails the run at once, though the system would not tell
// the error again to the final fsync. The new file for standard output is a work file, which
// nothing flushes.
TEST_F(injected_faults, a_big_new_file_is_flushed_behind_the_writer) {
  generate({"--messages", "200000", "--threads", "20000", "--seed", "12", dir / "FORUM.ato"});
  const std::string original = read_file(dir / "FORUM.ato");
  expect_write_failed(run_with({"FORUM"}, {"", "fsync", 1, EIO}), "the flush behind the writer",
                      original);
  if (linux_layer) {
    // The flush behind the writer, the new file's fsync, the directory's: the third is there.
    expect_write_failed(run_with({"FORUM"}, {"", "fsync", 3, EIO}), "the directory's fsync",
                        original);
  }
  run_result r = run_with({"-o", "-", "FORUM"}, {fails_always("fsync", EIO), "", 0, 0});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), original.size());
  expect_unchanged("sorted to standard output", original);
}

// Close #1 is the directory's, after its fsync; close #2 the new file's, after its own.
TEST_F(injected_faults, a_close_after_the_fsync_fails_nothing) {
  for (int nth : {1, 2}) {
    const std::string what = "close #" + std::to_string(nth);
    run_result r = run_with({"FORUM"}, {"", "close", nth, EIO});
    expect_sorted(r, what, false);
    expect_sorted_in_place(what);
    ::unlink((dir / "FORUM.ato").c_str());
    ::rename((dir / "FORUM.bak").c_str(), (dir / "FORUM.ato").c_str());
  }
}

// A mark refused by another program's lock (EAGAIN, or EACCES on some systems) that is gone
// by the time its holder is asked for: the file was locked all the same, and the run stops
// rather than sort it unmarked. A file system that keeps no locks sorts without a mark.
TEST_F(injected_faults, a_refused_mark_stops_the_run_where_another_program_locked_the_file) {
  if (windows_layer) GTEST_SKIP() << "marks files with record locks (fcntl)";
  const struct {
    int error;
    bool refused;
  } cases[] = {{EAGAIN, true}, {EACCES, true}, {ENOLCK, false}};
  for (const auto& c : cases) {
    const std::string what = "mark refused with errno " + std::to_string(c.error);
    run_result r = run_with({"FORUM"}, {"", "setlk", 1, c.error});
    if (!c.refused) {
      expect_sorted(r, what, false);
      expect_sorted_in_place(what);
      restore_sample();
      continue;
    }
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_NE(r.out.find("Program Aborted.  The file FORUM.ato is locked by another program.\n"),
              std::string::npos)
        << what << "\n"
        << r.out;
    expect_unchanged(what);
  }
}

// What only the close of standard output reports (a file system that could not keep what
// was written) is a write error as well, as coreutils' close_stdout has it; every write
// before it went through.
TEST_F(injected_faults, a_failed_close_of_standard_output_is_a_write_error) {
  const struct {
    strings args;
    bool output_is_the_sort;
    int status;  // a check's answer that was not written is trouble, not a file out of order
  } cases[] = {
      {{"--version"}, false, 1},   {{"--help"}, false, 1},          {{"-l", "FORUM"}, false, 1},
      {{"-c", "FORUM"}, false, 2}, {{"-o", "-", "FORUM"}, true, 1},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.front();
    run_result r = run_with(c.args, {fails_always("close", EIO), "", 0, 0});
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.err, "korvant: write error: Input/output error\n") << what;
    EXPECT_FALSE(r.out.empty()) << what;
    if (c.output_is_the_sort) {
      EXPECT_TRUE(r.out == sorted_sample()) << what;
    }
    expect_unchanged(what);
  }
}

}  // namespace
}  // namespace korvant::testing

namespace korvant::testing {
namespace {

// Where the file system gives no unnamed files (O_TMPFILE), the new file and the work files
// stand under stand-in names while a run works. A run killed at any moment leaves them; the
// next run in the directory removes them and says so on the row above its first line, and
// leaves the stand-ins of a live run alone.
class stand_ins : public injected_faults {
 protected:
  const fault no_unnamed_files{fails_always("open_tmpfile", EOPNOTSUPP), "", 0, 0};

  strings stand_in_names() const {
    strings left;
    for (const strings& names : {files(), work_files()}) {
      for (const std::string& name : names) {
        if (name.find(".korvant-") != std::string::npos) left.push_back(name);
      }
    }
    return left;
  }
  // Puts the original back under its name, as a user would after a kill.
  void put_back(const std::string& original) {
    ::unlink((dir / "OUT").c_str());
    ::unlink((dir / "FORUM.bak").c_str());
    write_file(dir / "FORUM.ato", original);
  }
};

TEST_F(stand_ins, a_killed_run_leaves_them_and_the_next_run_removes_them) {
  generate({"--messages", "60000", "--threads", "6000", "--seed", "21", dir / "FORUM.ato"});
  const std::string original = read_file(dir / "FORUM.ato");
  const std::string removed_one = "Removed a partial file that a stopped run of korvant left.";
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run_with({"-S", "256K", "-o", "OUT", "FORUM"}, no_unnamed_files).status, 0);
  const auto full_run = std::chrono::steady_clock::now() - started;
  const std::string sorted = read_file(dir / "OUT");
  std::mt19937 random(5);
  int left_behind = 0;
  for (int attempt = 0; attempt < 36; ++attempt) {
    put_back(original);
    // Half in place, half with -o; the records spill, so that work files stand too.
    const strings args =
        attempt % 2 ? strings{"-S", "256K", "FORUM"} : strings{"-S", "256K", "-o", "OUT", "FORUM"};
    const auto delay =
        std::chrono::duration_cast<std::chrono::microseconds>(full_run) * (random() % 1000) / 900;
    run_options killed;
    killed.while_running = [&](int pid) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    };
    run_with(args, no_unnamed_files, killed);
    const strings left = stand_in_names();
    left_behind += !left.empty();
    put_back(original);
    run_result next = run_with(args, no_unnamed_files);
    EXPECT_EQ(next.status, 0) << attempt << "\n" << next.out;
    if (!left.empty()) {
      const std::string said = left.size() == 1 ? removed_one
                                                : "Removed " + std::to_string(left.size()) +
                                                      " partial files that stopped runs of "
                                                      "korvant left.";
      EXPECT_NE(next.out.find("\n" + said + "\n Sorting file FORUM.ato\n"), std::string::npos)
          << attempt << "\n"
          << next.out;
    } else {
      EXPECT_EQ(next.out.find("Removed"), std::string::npos) << attempt << "\n" << next.out;
    }
    EXPECT_EQ(stand_in_names(), strings{}) << attempt;
    EXPECT_TRUE(read_file(dir / (args.size() == 3 ? "FORUM.ato" : "OUT")) == sorted) << attempt;
  }
  std::printf("stand-ins left by %d of 36 killed runs\n", left_behind);
  EXPECT_GT(left_behind, 0);
}

TEST_F(stand_ins, those_of_a_live_run_stay) {
  generate({"--messages", "150000", "--threads", "15000", "--seed", "22", dir / "FORUM.ato"});
  write_file(dir / "OTHER.ato", sample());
  strings seen;
  run_result other;
  run_options held;
  held.while_running = [&](int pid) {
    // Held still once its new file stands beside the backup under a stand-in name.
    if (!wait_for([&] { return !stand_in_names().empty(); })) return;
    ::kill(pid, SIGSTOP);
    seen = stand_in_names();
    other = run_with({"OTHER"}, no_unnamed_files);
    ::kill(pid, SIGCONT);
  };
  run_result first = run_with({"FORUM"}, no_unnamed_files, held);
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(other.status, 0) << other.out;
  EXPECT_EQ(other.out.find("Removed"), std::string::npos) << other.out;
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(stand_in_names(), strings{});
}

}  // namespace
}  // namespace korvant::testing

namespace korvant::testing {
namespace {

// The longest name the directory takes does for -o's output too: the new file's name while it
// is written is shortened to fit, with and without unnamed files.
TEST_F(e2e, the_longest_name_does_for_an_output) {
  write_file(dir / "FORUM.ato", sample());
  const std::string longest(255, 'o');
  for (const char* fault : {"", "open_tmpfile:95"}) {
    run_options options;
    if (*fault != '\0') {
      options.env = with_injected_faults({std::string("KORVANT_FAULT_ALWAYS=") + fault});
    }
    run_result out = run({"-q", "-o", longest, "FORUM"}, options);
    EXPECT_EQ(out.status, 0) << fault << out.err;
    EXPECT_EQ(read_file(dir / longest), read_file(source_dir() + "/examples/FORUM.sorted"))
        << fault;
    ::unlink((dir / longest).c_str());
  }
}

}  // namespace
}  // namespace korvant::testing
