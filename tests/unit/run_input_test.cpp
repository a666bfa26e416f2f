#include "run/run_input.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/run_lock.h"
#include "run/close_down.h"
#include "run/run_texts.h"
#include "support/platform_layer.h"
#include "support/temp_dir.h"
#include "support/test_system.h"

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
    testing::set_mode(here / c.on_disk, 0604);
    EXPECT_EQ(open_abort(here / c.typed), "") << c.typed;
    file_run& run = *run_;
    EXPECT_EQ(run.message_file, here / c.message_file) << c.typed;
    EXPECT_EQ(run.backup_name(), here / "FORUM.bak") << c.typed;
    EXPECT_TRUE(run.in.is_open()) << c.typed;
    EXPECT_TRUE(run.original.regular) << c.typed;
    EXPECT_EQ(run.original.size, 6u) << c.typed;
    if (testing::permission_bits) {
      EXPECT_EQ(run.original.permissions, 0604u) << c.typed;
    }
    EXPECT_EQ(run.stage, run_stage::untouched) << c.typed;
  }
}

TEST_F(run_input, a_missing_file_points_to_what_was_probably_meant) {
  EXPECT_EQ(open_abort(dir / "FORUM"),
            message_file_missing(dir / "FORUM.ato", std::nullopt, std::nullopt).screen_text());
  write_file(dir / "FORUM", "typed without its extension");
  EXPECT_EQ(open_abort(dir / "FORUM"),
            message_file_missing(dir / "FORUM.ato", std::nullopt, dir / "FORUM").screen_text());
  std::filesystem::remove(dir / "FORUM");
  write_file(dir / "FORUM.bak", "left by an earlier run");
  EXPECT_EQ(open_abort(dir / "FORUM"),
            message_file_missing(dir / "FORUM.ato", dir / "FORUM.bak", std::nullopt).screen_text());
  EXPECT_EQ(
      open_abort(dir / "nowhere/FORUM"),
      message_file_missing(dir / "nowhere/FORUM.ato", std::nullopt, std::nullopt).screen_text());
}

// A FIFO would block the open itself, a directory cannot be sorted.
TEST_F(run_input, what_is_not_a_regular_file_is_refused_before_it_is_opened) {
  // Windows has no FIFO: a directory alone there.
  const bool fifo = testing::make_fifo(dir / "PIPE.ato");
  ASSERT_TRUE(fifo || testing::windows_layer);
  ASSERT_TRUE(std::filesystem::create_directory(dir / "DIR.ato"));
  for (const char* name : {"PIPE.ato", "DIR.ato"}) {
    if (!fifo && std::string(name) == "PIPE.ato") continue;
    EXPECT_EQ(open_abort(dir / name), not_a_regular_file(dir / name).screen_text()) << name;
  }
}

// Another process that marks the file as its own to sort (as a run in place does until its
// close-down) keeps a second run in place off it; reading it where it stands (-c) is harmless.
TEST_F(run_input, a_file_that_another_run_sorts_is_refused_in_place) {
  if (!testing::marking_process::supported) {
    GTEST_SKIP() << "starts the second process with fork, which Windows does not have";
  }
  write_file(dir / "FORUM.ato", "#: 1\r\n");
  testing::marking_process other(dir / "FORUM.ato");
  EXPECT_TRUE(other.marked_alone());
  command.mode = run_mode::sort_in_place;
  EXPECT_EQ(open_abort(dir / "FORUM"), being_sorted(dir / "FORUM.ato", other.pid()).screen_text());
  command.mode = run_mode::check;
  EXPECT_EQ(open_abort(dir / "FORUM"), "");
  other.stop();
  command.mode = run_mode::sort_in_place;
  EXPECT_EQ(open_abort(dir / "FORUM"), "") << "the mark goes with the process";
  run_.reset();  // its close-down gives up the mark
  // A shared lock whose holder the system does not name (a lock of an open file description,
  // as a mark of a run that this process cannot see, in another container, reads) refuses
  // the run as well.
  testing::marking_process unnamed(dir / "FORUM.ato", testing::lock_kind::shared_of_description);
  if (unnamed.marked_alone()) {
    EXPECT_EQ(open_abort(dir / "FORUM"), being_sorted(dir / "FORUM.ato", -1).screen_text());
  }
}

// A run's new file, linked in under the message file's name where the system has no unnamed
// files, is held by its stand-in's lock until that run's close-down: a second run in place
// that comes meanwhile is told that another korvant sorts the file.
TEST_F(run_input, a_new_file_linked_in_by_another_run_reads_as_its_mark) {
  if (!testing::marking_process::supported) {
    GTEST_SKIP() << "starts the second process with fork, which Windows does not have";
  }
  testing::marking_process other(dir / "FORUM.ato", testing::lock_kind::linked_new_file);
  ASSERT_TRUE(other.marked_alone());
  command.mode = run_mode::sort_in_place;
  EXPECT_EQ(open_abort(dir / "FORUM"), being_sorted(dir / "FORUM.ato", other.pid()).screen_text());
}

// Another program's exclusive lock on the file, or on its backup mid-run, is no run's mark:
// the abort says so, naming the file that is locked.
TEST_F(run_input, a_file_that_another_program_locks_is_refused_as_that) {
  if (!testing::marking_process::supported) {
    GTEST_SKIP() << "starts the second process with fork, which Windows does not have";
  }
  write_file(dir / "FORUM.ato", "#: 1\r\n");
  command.mode = run_mode::sort_in_place;
  {
    testing::marking_process other(dir / "FORUM.ato", testing::lock_kind::exclusive);
    ASSERT_TRUE(other.marked_alone());
    EXPECT_EQ(open_abort(dir / "FORUM"),
              locked_by_another_program(dir / "FORUM.ato", other.pid()).screen_text());
  }
  {
    // The system names no holder of such a lock.
    testing::marking_process other(dir / "FORUM.ato", testing::lock_kind::exclusive_of_description);
    if (other.marked_alone()) {
      EXPECT_EQ(open_abort(dir / "FORUM"),
                locked_by_another_program(dir / "FORUM.ato", -1).screen_text());
    }
  }
  std::filesystem::rename(dir / "FORUM.ato", dir / "FORUM.bak");
  testing::marking_process other(dir / "FORUM.bak", testing::lock_kind::exclusive);
  EXPECT_EQ(open_abort(dir / "FORUM"),
            locked_by_another_program(dir / "FORUM.bak", other.pid()).screen_text());
}

// Standard input is read twice, so it is kept whole in a work file that no other program can
// open, and sorted as a file of the default permissions.
TEST_F(run_input, standard_input_is_kept_whole_in_a_work_file) {
  std::string bytes;
  for (int i = 0; bytes.size() < 3 << 20; ++i) bytes += "#: " + std::to_string(i) + "\r\n";
  testing::pipe_ends pipe = testing::make_pipe();
  std::optional<testing::standard_input_from> input(pipe.read);
  testing::close_descriptor(pipe.read);
  temp_dir work;
  file_run& run = start();
  std::string abort;
  std::thread writer([&] {
    write_all(pipe.write, bytes.data(), bytes.size());
    testing::close_descriptor(pipe.write);
  });
  try {
    open_input(run, "-");
  } catch (...) {
    abort = abort_for(std::current_exception()).screen_text();
  }
  writer.join();
  input.reset();
  EXPECT_EQ(abort, "");
  EXPECT_EQ(run.message_file, "-");
  EXPECT_EQ(run.original.size, bytes.size());
  EXPECT_EQ(run.original.permissions, default_permissions());
  std::string kept(bytes.size(), '\0');
  std::size_t got = 0;
  EXPECT_EQ(read_at(run.in.get(), kept.data(), kept.size(), 0, got), 0);
  EXPECT_EQ(got, bytes.size());
  EXPECT_TRUE(kept == bytes);
  close_down(run);
}

}  // namespace
}  // namespace korvant
