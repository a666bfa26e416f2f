#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

// The promise after a failed or interrupted run: the messages are intact in the backup, no
// new file pretends to be a result, and no work file is left.
void expect_backup_only(const e2e_state& s, const std::string& original, const std::string& what) {
  EXPECT_EQ(s.files, strings{"FORUM.bak"}) << what;
  EXPECT_TRUE(s.backup == original) << "the backup differs from the original: " << what;
  EXPECT_TRUE(s.work_files.empty()) << what;
}

class faults : public e2e {
 protected:
  void SetUp() override {
    generate({"--size", "2000000", "--seed", "9", dir / "FORUM.ato"});
    original = read_file(dir / "FORUM.ato");
  }
  e2e_state state() const {
    return {files(), file_exists(dir / "FORUM.bak") ? read_file(dir / "FORUM.bak") : "",
            work_files()};
  }
  std::string original;
};

TEST_F(faults, a_full_disk_while_writing_the_new_file) {
  run_options options;
  options.file_size_limit = 1000000;  // the work files fit, the new file does not
  run_result r = run({"FORUM"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Program Aborted.  Unable to write the file FORUM.ato (File too large)."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Done"), std::string::npos);
  expect_backup_only(state(), original, "file size limit");
}

TEST_F(faults, a_full_work_file_directory) {
  run_options options;
  options.file_size_limit = 100000;  // the sort records outgrow it first
  run_result r = run({"FORUM"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Program Aborted.  Unable to write temporary work file (File too large)."),
            std::string::npos)
      << r.out;
  expect_backup_only(state(), original, "work file limit");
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
  std::string backup = read_file(mount_point / "FORUM.bak");
  ::umount(mount_point.path().c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Program Aborted.  Unable to write the file FORUM.ato (No space left on "
                       "device)."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(left, strings{"FORUM.bak"});
  EXPECT_TRUE(backup == original);
  EXPECT_TRUE(work_files().empty());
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

  ::chmod((dir / "FORUM.ato").c_str(), 0666);
  ::chmod(work.path().c_str(), 0755);  // exists, but nobody may create files in it
  run_result no_work = run({"FORUM"}, options);
  EXPECT_EQ(no_work.status, 1);
  EXPECT_NE(no_work.out.find("Program Aborted.  Unable to open temporary work file."),
            std::string::npos)
      << no_work.out;
  expect_backup_only(state(), original, "unwritable work directory");
}

// Another program cuts the backup short while it is copied: the mapping can no longer be
// read, and the run must still leave no new file and no work file behind.
TEST_F(e2e, a_backup_cut_short_during_the_copy_leaves_no_result) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "6", dir / "FORUM.ato"});
  int cut = 0;
  for (int attempt = 0; attempt < 3 && cut == 0; ++attempt) {
    run_options options;
    options.while_running = [&](int) {
      // The new file grows only while messages are copied.
      auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      struct stat st;
      while (std::chrono::steady_clock::now() < give_up &&
             !(::stat((dir / "FORUM.ato").c_str(), &st) == 0 && st.st_size > 0 &&
               file_exists(dir / "FORUM.bak"))) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      ::truncate((dir / "FORUM.bak").c_str(), 0);
    };
    run_result r = run({"FORUM"}, options);
    if (r.status == 0) {  // the copy was over before the cut: try again
      ::unlink((dir / "FORUM.ato").c_str());
      ::unlink((dir / "FORUM.bak").c_str());
      generate({"--messages", "400000", "--threads", "40000", "--seed", "6", dir / "FORUM.ato"});
      continue;
    }
    ++cut;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Program Aborted.  The file FORUM.bak changed during the run."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(files(), strings{"FORUM.bak"});
    EXPECT_TRUE(work_files().empty());
  }
  EXPECT_EQ(cut, 1) << "the backup was never cut during the copy";
}

// Signals at random moments: every run either completes with the right result or leaves
// the backup intact and nothing else.
TEST_F(e2e, interruptions_leave_a_result_or_the_backup) {
  generate({"--messages", "150000", "--threads", "15000", "--seed", "3", dir / "FORUM.ato"});
  std::string original = read_file(dir / "FORUM.ato");
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run({"FORUM"}).status, 0);
  auto full_run = std::chrono::steady_clock::now() - started;
  std::string sorted = read_file(dir / "FORUM.ato");
  EXPECT_TRUE(work_files().empty()) << "run files left after a complete run";
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  const char* names[] = {"SIGINT", "SIGTERM", "SIGHUP"};
  std::mt19937 random(11);
  int completed = 0, interrupted = 0;
  for (int attempt = 0; attempt < 24; ++attempt) {
    ::unlink((dir / "FORUM.ato").c_str());
    ::rename((dir / "FORUM.bak").c_str(), (dir / "FORUM.ato").c_str());
    int which = attempt % 3;
    auto delay =
        std::chrono::duration_cast<std::chrono::microseconds>(full_run) * (random() % 1000) / 700;
    run_options options;
    options.while_running = [&](int pid) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, signals[which]);
    };
    run_result r = run({"FORUM"}, options);
    if (r.status == 0) {
      ++completed;
      EXPECT_TRUE(read_file(dir / "FORUM.ato") == sorted) << "attempt " << attempt;
      EXPECT_TRUE(read_file(dir / "FORUM.bak") == original) << "attempt " << attempt;
    } else if (r.out.empty()) {
      // The signal came before the program could take it: nothing was touched.
      EXPECT_EQ(r.status, 128 + signals[which]) << "attempt " << attempt;
      EXPECT_EQ(files(), strings{"FORUM.ato"}) << "attempt " << attempt;
      EXPECT_TRUE(read_file(dir / "FORUM.ato") == original) << "attempt " << attempt;
      ::rename((dir / "FORUM.ato").c_str(), (dir / "FORUM.bak").c_str());
    } else {
      ++interrupted;
      EXPECT_EQ(r.status, 128 + signals[which]) << "attempt " << attempt << "\n" << r.out;
      EXPECT_NE(r.out.find(std::string("Program Aborted.  Interrupted by ") + names[which] + "."),
                std::string::npos)
          << r.out;
      EXPECT_EQ(files(), strings{"FORUM.bak"}) << "attempt " << attempt;
      EXPECT_TRUE(read_file(dir / "FORUM.bak") == original) << "attempt " << attempt;
    }
    EXPECT_TRUE(work_files().empty()) << "attempt " << attempt;
  }
  std::printf("interruptions: %d runs completed, %d interrupted\n", completed, interrupted);
  EXPECT_GT(interrupted, 0);
}

// An interrupted run on a terminal gives the cursor back, like every other run.
TEST_F(e2e, an_interrupted_run_on_a_terminal_shows_the_cursor_again) {
  generate({"--messages", "150000", "--threads", "15000", "--seed", "8", dir / "FORUM.ato"});
  run_options options;
  options.terminal = true;
  options.while_running = [&](int pid) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!file_exists(dir / "FORUM.bak") && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ::kill(pid, SIGINT);
  };
  run_result r = run({"FORUM"}, options);
  if (r.status == 0) GTEST_SKIP() << "the run ended before the signal came";
  EXPECT_EQ(r.status, 128 + SIGINT);
  EXPECT_NE(r.out.find("\x1b[?25l"), std::string::npos);
  const std::string shown = "\x1b[?25h";
  ASSERT_GE(r.out.size(), shown.size());
  EXPECT_EQ(r.out.substr(r.out.size() - shown.size()), shown);
  EXPECT_EQ(files(), strings{"FORUM.bak"});
}

// The sort spills to run files on a large file; they go on every path.
TEST_F(e2e, run_files_are_removed_after_an_abort_and_an_interruption) {
  generate({"--messages", "400000", "--threads", "40000", "--seed", "4", dir / "FORUM.ato"});
  std::string original = read_file(dir / "FORUM.ato");
  run_options interrupt;
  bool saw_run_files = false;
  interrupt.while_running = [&](int pid) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (work.list().size() <= 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    saw_run_files = work.list().size() > 2;
    ::kill(pid, SIGINT);
  };
  run_result r = run({"FORUM"}, interrupt);
  EXPECT_TRUE(saw_run_files) << "the sort never spilled";
  EXPECT_EQ(r.status, 128 + SIGINT) << r.out;
  EXPECT_TRUE(work_files().empty());
  EXPECT_TRUE(read_file(dir / "FORUM.bak") == original);

  ::rename((dir / "FORUM.bak").c_str(), (dir / "FORUM.ato").c_str());
  run_options full_disk;
  full_disk.file_size_limit = 100000000;  // run files fit; the new file does not
  run_result aborted = run({"FORUM"}, full_disk);
  EXPECT_EQ(aborted.status, 1) << aborted.out;
  EXPECT_TRUE(work_files().empty());
  EXPECT_EQ(files(), strings{"FORUM.bak"});
}

}  // namespace
}  // namespace korvant::testing
