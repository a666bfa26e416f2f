#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A run that failed after the rename puts the user's file back, byte for byte and with its
// permission bits, and leaves nothing else behind.
class faults : public e2e {
 protected:
  void SetUp() override {
    generate({"--size", "2000000", "--seed", "9", dir / "FORUM.ato"});
    ::chmod((dir / "FORUM.ato").c_str(), 0640);
    original = read_file(dir / "FORUM.ato");
  }
  // `abort_lines`: the abort's text after "Program Aborted.  ", its lines apart by "\n".
  void expect_restored(const run_result& r, const std::string& abort_lines, int status,
                       const std::string& what) {
    EXPECT_EQ(r.status, status) << what;
    EXPECT_NE(r.out.find("\nProgram Aborted.  " + abort_lines +
                         "\n\nThe file FORUM.ato is "
                         "unchanged.\n"),
              std::string::npos)
        << what << "\n"
        << r.out;
    EXPECT_EQ(r.out.find("Done"), std::string::npos) << what;
    std::string copied = "korvant: Program Aborted.  " + abort_lines;
    for (std::size_t at = copied.find('\n'); at != std::string::npos; at = copied.find('\n', at))
      copied.insert(++at, "korvant: ");
    EXPECT_NE(r.err.find(copied + "\nkorvant: The file FORUM.ato is unchanged.\n"),
              std::string::npos)
        << what << "\n"
        << r.err;
    EXPECT_EQ(files(), strings{"FORUM.ato"}) << what;
    EXPECT_TRUE(read_file(dir / "FORUM.ato") == original) << "not the original: " << what;
    EXPECT_EQ(mode_of(dir / "FORUM.ato"), 0640u) << what;
    EXPECT_TRUE(work_files().empty()) << what;
  }
  // Another program changed the backup during the run: it goes back as that program left it.
  // The text stands once, however many workers found the lost pages at the same moment.
  void expect_put_back_as_changed(const run_result& r, const std::string& now) {
    EXPECT_EQ(r.status, 1);
    std::size_t first = r.out.find("changed during the run");
    EXPECT_EQ(r.out.find("changed during the run", first + 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Program Aborted.  The file FORUM.bak changed during the run.\n\nThe "
                         "file FORUM.ato is unchanged.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files(), strings{"FORUM.ato"});
    EXPECT_TRUE(read_file(dir / "FORUM.ato") == now);
    EXPECT_TRUE(work_files().empty());
  }
  std::string original;
};

TEST_F(faults, a_full_disk_while_writing_the_new_file) {
  run_options options;
  options.file_size_limit = 1000000;  // the work files fit, the new file does not
  run_result r = run({"FORUM"}, options);
  expect_restored(r, "Unable to write the file FORUM.ato (File too large).", 1, "file size limit");
}

TEST_F(faults, a_full_work_file_directory) {
  run_options options;
  options.file_size_limit = 100000;  // the spilled records outgrow it first
  run_result r = run({"-S", "4096b", "FORUM"}, options);
  expect_restored(r, "Unable to write temporary work file (File too large).", 1, "work file limit");
}

// A real full file system, where the tests may mount one.
TEST_F(faults, a_small_file_system_fills_up) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  temp_dir mount_point;
  // Room for the file and half of its sorted copy.
  std::string size = "size=" + std::to_string(original.size() * 3 / 2);
  if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  write_file(mount_point / "FORUM.ato", original);
  run_options options;
  options.cwd = mount_point.path();
  run_result r = run({"FORUM"}, options);
  strings left = mount_point.list();
  std::string back = read_file(mount_point / "FORUM.ato");
  ::umount(mount_point.path().c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Program Aborted.  Unable to write the file FORUM.ato (No space left on "
                       "device).\n\nThe file FORUM.ato is unchanged.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(left, strings{"FORUM.ato"});
  EXPECT_TRUE(back == original);
  EXPECT_TRUE(work_files().empty());
}

// A process limit stops the workers from starting: the run stops with the reason and puts the
// file back, and one worker, which needs no thread, sorts it.
TEST_F(faults, workers_that_cannot_start_leave_the_file_as_it_was) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime starts threads of its own";
#endif
  if (!can_drop_privileges()) GTEST_SKIP() << "a process limit does not bind root";
  ::chmod(dir.path().c_str(), 0777);
  ::chmod(work.path().c_str(), 0777);
  ::chown((dir / "FORUM.ato").c_str(), 65533, 65533);
  run_options options;
  options.thread_limit = 1;
  expect_restored(run({"--parallel=4", "FORUM"}, options),
                  "Unable to start threads (Resource temporarily unavailable).\n"
                  "Try a smaller --parallel.",
                  1, "no threads");
  run_result one = run({"--parallel=1", "FORUM"}, options);
  EXPECT_EQ(one.status, 0) << one.out;
  EXPECT_EQ(files(), (strings{"FORUM.ato", "FORUM.bak"}));
}

TEST_F(faults, unreadable_file_and_unwritable_work_directory) {
  if (!can_drop_privileges()) GTEST_SKIP() << "permissions do not bind root";
  ::chmod(dir.path().c_str(), 0777);
  run_options options;
  options.as_nobody = true;
  ::chmod((dir / "FORUM.ato").c_str(), 0000);
  run_result unreadable = run({"FORUM"}, options);
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.out.find(
                "Program Aborted.  The file FORUM.ato cannot be opened (Permission denied)."),
            std::string::npos)
      << unreadable.out;
  EXPECT_EQ(files(), strings{"FORUM.ato"});

  ::chmod((dir / "FORUM.ato").c_str(), 0640);
  ::chown((dir / "FORUM.ato").c_str(), 65534, 65534);
  ::chmod(work.path().c_str(), 0755);  // exists, but nobody may create files in it
  // Records past 4096 bytes spill to work files.
  run_result no_work = run({"-S", "4096b", "FORUM"}, options);
  expect_restored(no_work, "Unable to open temporary work file.", 1, "unwritable work directory");
}

// Whether process `pid` has not ended yet (a child that has ended but was not waited for
// still answers signals).
bool still_running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  return after_name != std::string::npos && after_name + 2 < line.size() &&
         line[after_name + 2] != 'Z';
}

// Runs korvant on FORUM while `meddle` acts on the directory as soon as the backup exists.
template <typename Meddle>
run_result run_meddled(e2e& test, const temp_dir& dir, Meddle&& meddle, run_options options = {}) {
  options.while_running = [&](int pid) {
    if (wait_for([&] { return file_exists(dir / "FORUM.bak"); })) meddle(pid);
  };
  return test.run_in(dir, {"FORUM"}, options);
}

TEST_F(faults, every_signal_puts_the_file_back) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "3", dir / "FORUM.ato"});
  ::chmod((dir / "FORUM.ato").c_str(), 0640);
  original = read_file(dir / "FORUM.ato");
  // Every signal that would end the process and that it may catch; after close-down the
  // process dies by it, as GNU tools do, so that a shell loop stops.
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"},           {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},
               {SIGQUIT, "SIGQUIT"},         {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},
               {SIGALRM, "SIGALRM"},         {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
               {SIGXCPU, "SIGXCPU"},         {SIGPOLL, "SIGPOLL"},     {SIGPWR, "SIGPWR"},
               {SIGSTKFLT, "SIGSTKFLT"},     {SIGRTMIN, "SIGRTMIN"},   {SIGRTMIN + 1, "SIGRTMIN+1"},
               {SIGRTMAX - 1, "SIGRTMAX-1"}, {SIGRTMAX, "SIGRTMAX"}};
  for (auto& c : cases) {
    run_result r = run_meddled(*this, dir, [&](int pid) { ::kill(pid, c.signal); });
    if (r.out.find("Done") != std::string::npos) {  // finished before the signal: again
      ::unlink((dir / "FORUM.ato").c_str());
      ::rename((dir / "FORUM.bak").c_str(), (dir / "FORUM.ato").c_str());
      r = run_meddled(*this, dir, [&](int pid) { ::kill(pid, c.signal); });
    }
    expect_restored(r, std::string("Interrupted by ") + c.name + ".", 128 + c.signal, c.name);
    EXPECT_EQ(r.signal, c.signal) << c.name;
  }
}

// A signal that the run was started with ignored stays ignored, as in GNU's tools: a run under
// nohup goes on when its terminal hangs up, one in a script's background job when SIGINT comes.
TEST_F(faults, a_signal_ignored_from_the_start_stays_ignored) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "3", dir / "FORUM.ato"});
  original = read_file(dir / "FORUM.ato");
  for (int signal : {SIGHUP, SIGINT}) {
    run_options options;
    options.ignored_signals = {signal};
    bool came_during_the_run = false;
    run_result r = run_meddled(
        *this, dir,
        [&](int pid) {
          ::kill(pid, signal);
          came_during_the_run = still_running(pid);
        },
        options);
    EXPECT_TRUE(came_during_the_run) << signal;
    EXPECT_EQ(r.status, 0) << signal << "\n" << r.out;
    EXPECT_NE(r.out.find("Done"), std::string::npos) << signal;
    EXPECT_EQ(read_file(dir / "FORUM.bak"), original) << signal;
    ::unlink((dir / "FORUM.bak").c_str());
    write_file(dir / "FORUM.ato", original);
  }
}

// Another program cuts the backup short while it is copied: the mapping can no longer be
// read, and the run must still put the file back and leave nothing else behind.
TEST_F(faults, a_backup_cut_short_during_the_copy) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "6", dir / "FORUM.ato"});
  for (int attempt = 0; attempt < 3; ++attempt) {
    run_result r = run_meddled(*this, dir, [&](int) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
      ::truncate((dir / "FORUM.bak").c_str(), 0);
    });
    if (r.status == 0) {  // the copy was over before the cut: try again
      ::unlink((dir / "FORUM.ato").c_str());
      ::rename((dir / "FORUM.bak").c_str(), (dir / "FORUM.ato").c_str());
      continue;
    }
    expect_put_back_as_changed(r, "");  // what the other program left of it
    return;
  }
  FAIL() << "the backup was never cut during the run";
}

// A check reads the file where it stands: cut short while it is read, the file is trouble
// (status 2), not a file out of order (1), and nothing is moved.
TEST_F(faults, a_file_cut_short_during_a_check) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "6", dir / "FORUM.ato"});
  const std::string file = dir / "FORUM.ato";
  for (int attempt = 0; attempt < 5; ++attempt) {
    run_options options;
    options.while_running = [&](int pid) {
      const std::string maps = "/proc/" + std::to_string(pid) + "/maps";
      if (wait_for([&] { return read_file(maps).find(file) != std::string::npos; })) {
        ::truncate(file.c_str(), 0);
      }
    };
    run_result r = run_in(dir, {"-c", "--parallel=1", "FORUM"}, options);
    const std::string all = r.out + r.err;
    if (r.status == 1 && all.find("not in order") != std::string::npos) {
      // The check was over before the cut: again.
      generate({"--messages", "400000", "--threads", "40000", "--seed", "6", file});
      continue;
    }
    EXPECT_EQ(r.status, 2) << all;
    EXPECT_NE(all.find("The file FORUM.ato changed during the run."), std::string::npos) << all;
    EXPECT_EQ(files(), strings{"FORUM.ato"});
    EXPECT_TRUE(work_files().empty());
    return;
  }
  FAIL() << "the file was never cut during the check";
}

// The size of the unnamed new file that process `pid` writes in `directory`, or -1 while it
// has none open there.
long new_file_size(int pid, const std::string& directory) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  long size = -1;
  if (DIR* d = ::opendir(fds.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      char target[4096];
      std::string link = fds + "/" + e->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string name(target, static_cast<std::size_t>(n));
      struct stat st;
      // The new file: unnamed where the system has such files, else under its stand-in name.
      const bool new_file = name.find("(deleted)") != std::string::npos ||
                            name.find(".korvant-") != std::string::npos;
      if (name.rfind(directory + "/", 0) == 0 && new_file && ::stat(link.c_str(), &st) == 0) {
        size = static_cast<long>(st.st_size);
      }
    }
    ::closedir(d);
  }
  return size;
}

// Changes a letter in every `step` bytes of `path` from its start through a shared writable
// mapping, as another program may, and gives the file back its modification time: its size
// and time stay as they were. Returns what the file holds then.
std::string change_letters_in_place(const std::string& path,
                                    std::size_t step = std::size_t{1} << 20) {
  int fd = ::open(path.c_str(), O_RDWR);
  struct stat st;
  EXPECT_EQ(::fstat(fd, &st), 0);
  const auto size = static_cast<std::size_t>(st.st_size);
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  EXPECT_NE(view, MAP_FAILED);
  char* bytes = static_cast<char*>(view);
  for (std::size_t at = 0; at < size; at += step) {
    std::size_t letter = at;
    while (letter < size && (bytes[letter] < 'a' || bytes[letter] > 'z')) ++letter;
    if (letter < size) bytes[letter] = static_cast<char>(bytes[letter] - 'a' + 'A');
  }
  ::munmap(view, size);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  EXPECT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  return read_file(path);
}

// Another program changes the backup in place while the run copies it, through a shared
// writable mapping that moves neither its size nor its time: a letter in every megabyte, where
// the copy has not come yet, so that the bytes copied are not the bytes scanned; or in the
// first message alone, which the copy has taken already when the new file has its first bytes,
// so that only the backup's status tells. The run is held still (SIGSTOP) for the change, and
// must put the file back as that program left it.
TEST_F(faults, a_backup_changed_through_a_shared_mapping_during_the_copy) {
  // The copy is caught in the middle by the size of the unnamed new file; a stand-in's is not
  // seen soon enough to stop the copy before it ends, every time.
  if (!unnamed_files) GTEST_SKIP() << "needs the Linux layer's unnamed new file to time the change";
  generate({"--messages", "400000", "--threads", "40000", "--seed", "10", dir / "FORUM.ato"});
  original = read_file(dir / "FORUM.ato");
  const struct {
    const char* what;
    std::size_t step;
  } cases[] = {{"every megabyte", std::size_t{1} << 20}, {"the first message", original.size()}};
  for (const auto& c : cases) {
    write_file(dir / "FORUM.ato", original);
    std::string now;
    run_result r = run_meddled(*this, dir, [&](int pid) {
      if (!wait_for([&] { return new_file_size(pid, dir.path()) > 0; })) return;
      ::kill(pid, SIGSTOP);
      now = change_letters_in_place(dir / "FORUM.bak", c.step);
      ::kill(pid, SIGCONT);
    });
    ASSERT_FALSE(now.empty()) << c.what << ": the copy never began\n" << r.out;
    ASSERT_EQ(now.size(), original.size()) << c.what;
    ASSERT_FALSE(now == original) << c.what;
    expect_put_back_as_changed(r, now);
    EXPECT_EQ(mode_of(dir / "FORUM.ato"), 0640u) << c.what;
  }
}

// While a run works, the messages are in the backup alone: a second run on the file, in any
// mode, must neither follow the usual advice (rename the backup) nor touch it. The first run is
// held still (SIGSTOP) while the second ones look.
TEST_F(faults, a_second_run_while_one_works_changes_nothing) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "5", dir / "FORUM.ato"});
  original = read_file(dir / "FORUM.ato");
  // A check that cannot look at the file says so with its status for trouble.
  const struct {
    strings args;
    int status;
  } cases[] = {{{"FORUM"}, 1}, {{"-c", "FORUM"}, 2}, {{"-q", "FORUM"}, 1}};
  std::vector<run_result> seconds;
  long first_pid = 0;
  run_result first = run_meddled(*this, dir, [&](int pid) {
    first_pid = pid;
    ::kill(pid, SIGSTOP);
    for (auto& c : cases) seconds.push_back(run_in(dir, c.args));
    ::kill(pid, SIGCONT);
  });
  EXPECT_EQ(first.status, 0) << first.out;
  ASSERT_EQ(seconds.size(), std::size(cases));
  const std::string text =
      "Program Aborted.  The file FORUM.ato is being sorted by another "
      "korvant (process " +
      std::to_string(first_pid) + ").";
  for (std::size_t k = 0; k < seconds.size(); ++k) {
    const run_result& second = seconds[k];
    EXPECT_EQ(second.status, cases[k].status) << cases[k].args[0];
    EXPECT_NE((second.out + second.err).find(text), std::string::npos) << second.out << second.err;
    EXPECT_EQ((second.out + second.err).find("rename it"), std::string::npos) << second.out;
  }
  EXPECT_EQ(files(), (strings{"FORUM.ato", "FORUM.bak"}));
  EXPECT_TRUE(read_file(dir / "FORUM.bak") == original);
}

TEST_F(faults, lines_appended_to_the_backup_during_the_run_come_back) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "7", dir / "FORUM.ato"});
  original = read_file(dir / "FORUM.ato");
  const std::string appended = "#: 9 S1/x\r\n    01-Jan-91  10:00:00\r\nSb: late\r\n";
  run_result r = run_meddled(*this, dir, [&](int) {
    FILE* f = std::fopen((dir / "FORUM.bak").c_str(), "ab");
    std::fwrite(appended.data(), 1, appended.size(), f);
    std::fclose(f);
  });
  if (r.status == 0) GTEST_SKIP() << "the run ended before the lines came";
  expect_put_back_as_changed(r, original + appended);
}

TEST_F(faults, a_file_that_appears_at_the_name_is_left_as_it_is) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "8", dir / "FORUM.ato"});
  original = read_file(dir / "FORUM.ato");
  run_result r =
      run_meddled(*this, dir, [&](int) { write_file(dir / "FORUM.ato", "a capture program's"); });
  EXPECT_EQ(r.status, 1);
  // The transcript wraps the line at 80 columns, as the screen does.
  EXPECT_NE(r.out.find("\nProgram Aborted.  The file FORUM.ato appeared during the run; your "
                       "messages are\nin FORUM.bak.\n\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("unchanged"), std::string::npos);
  EXPECT_EQ(files(), (strings{"FORUM.ato", "FORUM.bak"}));
  EXPECT_EQ(read_file(dir / "FORUM.ato"), "a capture program's");
  EXPECT_TRUE(read_file(dir / "FORUM.bak") == original);
  EXPECT_TRUE(work_files().empty());
}

// Without a backup the original keeps its name until the sorted file replaces it: a file that
// another program puts there meanwhile, written apart and renamed over it, stays.
TEST_F(faults, without_a_backup_a_file_put_at_the_name_is_not_replaced) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "9", dir / "FORUM.ato"});
  const std::string capture =
      "#: 1 S1/x\r\n    01-Jan-92  10:00:00\r\nSb: new\r\nFm: a\r\nTo: b\r\n";
  bool during_run = false;
  run_options options;
  options.while_running = [&](int pid) {
    if (!wait_for([&] { return new_file_size(pid, dir.path()) >= 0; })) return;
    write_file(dir / "capture.tmp", capture);
    ::rename((dir / "capture.tmp").c_str(), (dir / "FORUM.ato").c_str());
    during_run = new_file_size(pid, dir.path()) >= 0;
  };
  run_result r = run({"--backup=none", "FORUM"}, options);
  if (!during_run) GTEST_SKIP() << "the run ended before the other program wrote";
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\nProgram Aborted.  The file FORUM.ato changed during the run.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Done"), std::string::npos);
  EXPECT_EQ(files(), strings{"FORUM.ato"});
  EXPECT_EQ(read_file(dir / "FORUM.ato"), capture);
  EXPECT_TRUE(work_files().empty());
}

TEST_F(faults, too_few_descriptors_give_the_reason) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  run_options options;
  options.open_files_limit = 4;
  run_result r = run({"FORUM"}, options);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("(Too many open files)."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("cannot be found"), std::string::npos) << r.out;
  EXPECT_EQ(files(), strings{"FORUM.ato"});
  EXPECT_TRUE(read_file(dir / "FORUM.ato") == original);
}

TEST_F(faults, planted_work_file_names_do_not_stop_a_run) {
  for (int i = 0; i < 2000; ++i) {
    std::string name = work / ("zqp" + std::to_string(i));
    i % 2 ? write_file(name, "planted") : (void)::symlink("/nowhere", name.c_str());
  }
  run_result r = run({"FORUM"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(work_files().size(), 2000u);
  EXPECT_EQ(read_file(work / "zqp1"), "planted");
}

// After a SIGKILL at any moment the user's file is whole under one of its two names, and a
// sorted file under the ".ato" name is always complete.
TEST_F(faults, a_kill_at_any_moment_leaves_one_of_three_states) {
  generate({"--messages", "150000", "--threads", "15000", "--seed", "12", dir / "FORUM.ato"});
  original = read_file(dir / "FORUM.ato");
  // The shortest of three whole runs: one slowed by a busy machine would put the kills after
  // the end.
  auto full_run = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      ::unlink((dir / "FORUM.ato").c_str());
      ::rename((dir / "FORUM.bak").c_str(), (dir / "FORUM.ato").c_str());
    }
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run({"FORUM"}).status, 0);
    full_run = std::min(full_run, std::chrono::steady_clock::now() - started);
  }
  std::string sorted = read_file(dir / "FORUM.ato");
  std::mt19937 random(5);
  int before = 0, during = 0, after = 0;
  // 36 kills, and more while none has come during the run, up to 120.
  for (int attempt = 0; attempt < 36 || (during == 0 && attempt < 120); ++attempt) {
    ::unlink((dir / "FORUM.ato").c_str());
    ::rename((dir / "FORUM.bak").c_str(), (dir / "FORUM.ato").c_str());
    // Some kills come within the first milliseconds, the others anywhere up to half again
    // the length of a whole run.
    auto delay = attempt % 6 == 0
                     ? std::chrono::microseconds(static_cast<long>(random() % 3000))
                     : std::chrono::duration_cast<std::chrono::microseconds>(full_run) *
                           static_cast<long>(random() % 1500) / 1000;
    run_options options;
    options.while_running = [&](int pid) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    };
    run(std::vector<std::string>{"FORUM"}, options);
    // Where files cannot be unnamed, the new file's stand-in may be left as well, for the next
    // run to remove (stand_ins.a_killed_run_leaves_them_and_the_next_run_removes_them).
    strings left = unnamed_files ? files() : without_stand_ins(files());
    if (left == strings{"FORUM.ato"}) {
      ++before;
      EXPECT_TRUE(read_file(dir / "FORUM.ato") == original) << attempt;
      ::rename((dir / "FORUM.ato").c_str(), (dir / "FORUM.bak").c_str());
    } else if (left == strings{"FORUM.bak"}) {
      ++during;
      EXPECT_TRUE(read_file(dir / "FORUM.bak") == original) << attempt;
    } else {
      ASSERT_EQ(left, (strings{"FORUM.ato", "FORUM.bak"})) << attempt;
      ++after;
      EXPECT_TRUE(read_file(dir / "FORUM.ato") == sorted) << attempt;
      EXPECT_TRUE(read_file(dir / "FORUM.bak") == original) << attempt;
    }
    EXPECT_TRUE((unnamed_files ? work_files() : without_stand_ins(work_files())).empty())
        << attempt;
  }
  std::printf("killed: %d before the rename, %d during the run, %d after\n", before, during, after);
  EXPECT_GT(during, 0);
}

// Without a backup (--backup=none) a SIGKILL at any moment leaves the original or the sorted
// file under the name, whole, and nothing else: the sorted file replaces the original only
// once it is on the disk.
TEST_F(faults, a_kill_at_any_moment_without_a_backup_leaves_the_original_or_the_result) {
  generate({"--messages", "150000", "--threads", "15000", "--seed", "13", dir / "FORUM.ato"});
  original = read_file(dir / "FORUM.ato");
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run({"--backup=none", "FORUM"}).status, 0);
  auto full_run = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(files(), strings{"FORUM.ato"});
  const std::string sorted = read_file(dir / "FORUM.ato");
  ASSERT_FALSE(sorted == original);
  std::mt19937 random(6);
  int originals = 0, results = 0;
  for (int attempt = 0; attempt < 36; ++attempt) {
    write_file(dir / "FORUM.ato", original);
    auto delay = std::chrono::duration_cast<std::chrono::microseconds>(full_run) *
                 static_cast<long>(random() % 1500) / 1000;
    run_options options;
    options.while_running = [&](int pid) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    };
    run(std::vector<std::string>{"--backup=none", "FORUM"}, options);
    // A kill between the sorted file's link to a stand-in name and its rename leaves that
    // name (the whole sorted file, on the disk), which the next run removes.
    for (const std::string& name : files()) {
      if (name.find(".korvant-") != std::string::npos) ::unlink((dir / name).c_str());
    }
    ASSERT_EQ(files(), strings{"FORUM.ato"}) << attempt;
    const std::string now = read_file(dir / "FORUM.ato");
    if (now == original) {
      ++originals;
    } else {
      ++results;
      EXPECT_TRUE(now == sorted) << attempt << ": neither the original nor the sorted file";
    }
    EXPECT_TRUE(work_files().empty()) << attempt;
  }
  std::printf("killed without a backup: %d originals, %d results\n", originals, results);
  EXPECT_GT(originals, 0);
}

// Signals at random moments: every run either completes with the right result or puts the
// user's file back and leaves nothing else.
TEST_F(e2e, interruptions_leave_a_result_or_the_original) {
  generate({"--messages", "150000", "--threads", "15000", "--seed", "3", dir / "FORUM.ato"});
  std::string original = read_file(dir / "FORUM.ato");
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run({"FORUM"}).status, 0);
  auto full_run = std::chrono::steady_clock::now() - started;
  std::string sorted = read_file(dir / "FORUM.ato");
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGPOLL};
  const char* names[] = {"SIGINT",  "SIGTERM", "SIGHUP",  "SIGQUIT",
                         "SIGUSR1", "SIGALRM", "SIGXCPU", "SIGPOLL"};
  std::mt19937 random(11);
  int completed = 0, interrupted = 0;
  for (int attempt = 0; attempt < 24; ++attempt) {
    if (file_exists(dir / "FORUM.bak")) {
      ::unlink((dir / "FORUM.ato").c_str());
      ::rename((dir / "FORUM.bak").c_str(), (dir / "FORUM.ato").c_str());
    }
    int which = attempt % 8;
    auto delay =
        std::chrono::duration_cast<std::chrono::microseconds>(full_run) * (random() % 1000) / 700;
    run_options options;
    options.while_running = [&](int pid) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, signals[which]);
    };
    run_result r = run({"FORUM"}, options);
    // Whatever the moment, the process ends by the signal: before the program could take it,
    // or after its close-down; a signal after "Done" leaves the sorted file.
    EXPECT_EQ(r.signal, r.status == 0 ? 0 : signals[which]) << "attempt " << attempt;
    if (r.status == 0 || r.out.find("Done") != std::string::npos) {
      ++completed;
      EXPECT_TRUE(read_file(dir / "FORUM.ato") == sorted) << "attempt " << attempt;
      EXPECT_TRUE(read_file(dir / "FORUM.bak") == original) << "attempt " << attempt;
    } else {
      EXPECT_EQ(r.status, 128 + signals[which]) << "attempt " << attempt << "\n" << r.out;
      if (!r.out.empty()) {
        ++interrupted;
        EXPECT_NE(r.out.find(std::string("Program Aborted.  Interrupted by ") + names[which] + "."),
                  std::string::npos)
            << r.out;
      }
      EXPECT_EQ(files(), strings{"FORUM.ato"}) << "attempt " << attempt << "\n" << r.out;
      EXPECT_TRUE(read_file(dir / "FORUM.ato") == original) << "attempt " << attempt;
    }
    EXPECT_TRUE(work_files().empty()) << "attempt " << attempt;
  }
  std::printf("interruptions: %d runs completed, %d interrupted\n", completed, interrupted);
  EXPECT_GT(interrupted, 0);
}

// In a set-group-ID directory a new file takes the directory's group; the sorted file must
// not become readable by a group that could not read the original.
TEST_F(e2e, a_set_group_id_directory_widens_no_access) {
  if (!can_drop_privileges()) GTEST_SKIP() << "needs root to set up the owners";
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(work.path().c_str(), 0777);
  const struct {
    const char* what;
    bool as_nobody;
    uid_t file_owner;
    gid_t file_group;
    gid_t expected_group;
    mode_t expected_mode;
  } cases[] = {
      // Root can give the file its group back.
      {"root", false, 0, 0, 0, 0640},
      // Nobody cannot: the group bits become no wider than the bits for others.
      {"nobody", true, 65534, 0, 65534, 0600},
  };
  for (auto& c : cases) {
    std::string sub = dir / c.what;
    ::mkdir(sub.c_str(), 0700);
    ::chown(sub.c_str(), 65534, 65534);
    ::chmod(sub.c_str(), 02775);
    write_file(sub + "/FORUM.ato", sample());
    ::chown((sub + "/FORUM.ato").c_str(), c.file_owner, c.file_group);
    ::chmod((sub + "/FORUM.ato").c_str(), 0640);
    run_options options;
    options.as_nobody = c.as_nobody;
    options.cwd = sub;
    run_result r = run({"FORUM"}, options);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out;
    struct stat st;
    ASSERT_EQ(::stat((sub + "/FORUM.ato").c_str(), &st), 0) << c.what;
    EXPECT_EQ(st.st_uid, c.file_owner) << c.what;
    EXPECT_EQ(st.st_gid, c.expected_group) << c.what;
    EXPECT_EQ(st.st_mode & 07777, c.expected_mode) << c.what;
  }
}

// An interrupted run on a terminal gives the cursor back, like every other run.
TEST_F(e2e, an_interrupted_run_on_a_terminal_shows_the_cursor_again) {
  generate({"--messages", "150000", "--threads", "15000", "--seed", "8", dir / "FORUM.ato"});
  run_options options;
  options.terminal = true;
  options.while_running = [&](int pid) {
    wait_for([&] { return file_exists(dir / "FORUM.bak"); });
    ::kill(pid, SIGINT);
  };
  run_result r = run({"FORUM"}, options);
  if (r.status == 0) GTEST_SKIP() << "the run ended before the signal came";
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_NE(r.out.find("\x1b[?25l"), std::string::npos);
  const std::string shown = "\x1b[?25h";
  ASSERT_GE(r.out.size(), shown.size());
  EXPECT_EQ(r.out.substr(r.out.size() - shown.size()), shown);
  EXPECT_EQ(files(), strings{"FORUM.ato"});
}

}  // namespace
}  // namespace korvant::testing
