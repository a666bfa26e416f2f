#include "run/run_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "platform/run_lock.h"
#include "run/close_down.h"
#include "run/run_texts.h"
#include "support/temp_dir.h"

namespace korvant {
namespace {

using testing::temp_dir;
using testing::write_file;

class run_input : public ::testing::Test {
 protected:
  file_run& start() {
    run_.emplace(screen, command);
    return *run_;
  }

  // The abort text of opening `typed`, or "" when the input opens.
  std::string open_abort(const std::string& typed) {
    file_run& run = start();
    try {
      open_input(run, typed);
    } catch (...) {
      return abort_for(std::current_exception()).screen_text();
    }
    return "";
  }

  temp_dir dir;
  console screen{console::mode::silent};
  command_line command;
  std::optional<file_run> run_;
};

// The message file and its backup follow from the name typed once, for the whole run.
TEST_F(run_input, finds_the_message_file_from_the_name_typed) {
  const struct {
    const char* on_disk;
    const char* typed;
    const char* message_file;
  } cases[] = {
      {"FORUM.ato", "FORUM", "FORUM.ato"},
      {"FORUM.ato", "FORUM.TXT", "FORUM.ato"},
      {"FORUM.ATO", "FORUM", "FORUM.ATO"},
      {"FORUM.AtO", "FORUM.ato", "FORUM.AtO"},
  };
  for (const auto& c : cases) {
    temp_dir here;
    write_file(here / c.on_disk, "#: 1\r\n");
    ::chmod((here / c.on_disk).c_str(), 0604);
    EXPECT_EQ(open_abort(here / c.typed), "") << c.typed;
    file_run& run = *run_;
    EXPECT_EQ(run.message_file, here / c.message_file) << c.typed;
    EXPECT_EQ(run.backup_name(), here / "FORUM.bak") << c.typed;
    EXPECT_TRUE(run.in.is_open()) << c.typed;
    EXPECT_TRUE(run.original.regular) << c.typed;
    EXPECT_EQ(run.original.size, 6u) << c.typed;
    EXPECT_EQ(run.original.permissions, 0604u) << c.typed;
    EXPECT_EQ(run.stage, run_stage::untouched) << c.typed;
  }
}

TEST_F(run_input, a_missing_file_points_to_what_was_probably_meant) {
  EXPECT_EQ(open_abort(dir / "FORUM"),
            message_file_missing(dir / "FORUM.ato", std::nullopt, std::nullopt).screen_text());
  write_file(dir / "FORUM", "typed without its extension");
  EXPECT_EQ(open_abort(dir / "FORUM"),
            message_file_missing(dir / "FORUM.ato", std::nullopt, dir / "FORUM").screen_text());
  ::unlink((dir / "FORUM").c_str());
  write_file(dir / "FORUM.bak", "left by an earlier run");
  EXPECT_EQ(open_abort(dir / "FORUM"),
            message_file_missing(dir / "FORUM.ato", dir / "FORUM.bak", std::nullopt).screen_text());
  EXPECT_EQ(
      open_abort(dir / "nowhere/FORUM"),
      message_file_missing(dir / "nowhere/FORUM.ato", std::nullopt, std::nullopt).screen_text());
}

// A FIFO would block the open itself, a directory cannot be sorted.
TEST_F(run_input, what_is_not_a_regular_file_is_refused_before_it_is_opened) {
  ASSERT_EQ(::mkfifo((dir / "PIPE.ato").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir / "DIR.ato").c_str(), 0700), 0);
  for (const char* name : {"PIPE.ato", "DIR.ato"}) {
    EXPECT_EQ(open_abort(dir / name), not_a_regular_file(dir / name).screen_text()) << name;
  }
}

// Another process that marks the file as its own to sort (as a run in place does until its
// close-down) keeps a second run in place off it; reading it where it stands (-c) is harmless.
TEST_F(run_input, a_file_that_another_run_sorts_is_refused_in_place) {
  write_file(dir / "FORUM.ato", "#: 1\r\n");
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    ::close(done[1]);  // so that the parent's close ends the wait below
    int error = 0;
    unique_fd fd = open_to_read(dir / "FORUM.ato", error);
    char byte = mark_as_being_sorted(fd.get()) == 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  command.mode = run_mode::sort_in_place;
  EXPECT_EQ(open_abort(dir / "FORUM"), being_sorted(dir / "FORUM.ato", other).screen_text());
  command.mode = run_mode::check;
  EXPECT_EQ(open_abort(dir / "FORUM"), "");
  ::close(done[1]);
  ::waitpid(other, nullptr, 0);
  command.mode = run_mode::sort_in_place;
  EXPECT_EQ(open_abort(dir / "FORUM"), "") << "the mark goes with the process";
  for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
}

// Standard input is read twice, so it is kept whole in a work file that no other program can
// open, and sorted as a file of the default permissions.
TEST_F(run_input, standard_input_is_kept_whole_in_a_work_file) {
  std::string bytes;
  for (int i = 0; bytes.size() < 3 << 20; ++i) bytes += "#: " + std::to_string(i) + "\r\n";
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const int saved_input = ::dup(0);
  ASSERT_EQ(::dup2(pipe_ends[0], 0), 0);
  ::close(pipe_ends[0]);
  temp_dir work;
  file_run& run = start();
  std::string abort;
  std::thread writer([&] {
    write_all(pipe_ends[1], bytes.data(), bytes.size());
    ::close(pipe_ends[1]);
  });
  try {
    open_input(run, "-");
  } catch (...) {
    abort = abort_for(std::current_exception()).screen_text();
  }
  writer.join();
  ::dup2(saved_input, 0);
  ::close(saved_input);
  EXPECT_EQ(abort, "");
  EXPECT_EQ(run.message_file, "-");
  EXPECT_EQ(run.original.size, bytes.size());
  EXPECT_EQ(run.original.permissions, default_permissions());
  std::string kept(bytes.size(), '\0');
  EXPECT_EQ(::pread(run.in.get(), kept.data(), kept.size(), 0), static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(kept == bytes);
  close_down(run);
}

}  // namespace
}  // namespace korvant
