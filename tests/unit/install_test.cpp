#include "run/install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "run/close_down.h"
#include "run/run_input.h"
#include "run/run_texts.h"
#include "support/platform_layer.h"
#include "support/temp_dir.h"
#include "support/test_system.h"

namespace korvant {
namespace {

using strings = std::vector<std::string>;
using testing::read_file;
using testing::temp_dir;
using testing::write_file;

const std::string original = "#: 1\r\nthe user's only copy\r\n";
const std::string sorted = "#: 1\r\nthe sorted file\r\n";

// A file's run in place, or into -o's output, on FORUM.ato in a scratch directory, stopped
// or completed by hand between the steps that change what is on disk.
class install : public ::testing::Test {
 public:
  void SetUp() override {
    write_file(dir / "FORUM.ato", original);
    testing::set_mode(dir / "FORUM.ato", 0640);
    command.files = {dir / "FORUM"};
  }

  file_run& start(run_mode mode, const std::string& output = {}) {
    command.mode = mode;
    command.output = output;
    run_.emplace(screen, command);
    run_->work.emplace(work.path());
    open_input(*run_, dir / "FORUM");
    return *run_;
  }

  // The sorted bytes in a new file for `destination`, as the pipeline leaves it.
  void write_new_file(file_run& run, const std::string& destination) {
    create_new_file(run, destination);
    ASSERT_EQ(write_all(run.new_file.fd.get(), sorted.data(), sorted.size()), 0);
  }

  // The run's abort text, or "" when `step` completes.
  template <typename Step>
  std::string abort_of(Step&& step) {
    try {
      step();
    } catch (...) {
      return abort_for(std::current_exception()).screen_text();
    }
    return "";
  }

  temp_dir dir;
  temp_dir work;
  console screen{console::mode::silent};
  command_line command;
  std::optional<file_run> run_;
};

TEST_F(install, in_place_links_the_sorted_file_and_keeps_the_original_as_backup) {
  file_run& run = start(run_mode::sort_in_place);
  move_to_backup(run);
  EXPECT_EQ(dir.list(), strings{"FORUM.bak"});
  write_new_file(run, run.message_file);
  // Where files cannot be unnamed, the new file's one name until then is its stand-in.
  EXPECT_EQ(testing::without_stand_ins(dir.list()), strings{"FORUM.bak"})
      << "the new file has no name until it is linked";
  EXPECT_EQ(dir.list().size(), testing::unnamed_files ? 1u : 2u);
  install_in_place(run);
  EXPECT_EQ(run.stage, run_stage::complete);
  close_down(run);
  EXPECT_EQ(dir.list(), (strings{"FORUM.ato", "FORUM.bak"}));
  EXPECT_EQ(read_file(dir / "FORUM.ato"), sorted);
  EXPECT_EQ(read_file(dir / "FORUM.bak"), original);
  if (testing::permission_bits) {
    EXPECT_EQ(testing::mode_of(dir / "FORUM.ato"), 0640u);
  }
  EXPECT_TRUE(work.list().empty());
}

// Whatever stage a run stops at before it is complete, close-down leaves the user's file
// under its own name, as it was, and nothing else.
TEST_F(install, close_down_puts_the_original_back_from_every_stage_before_the_end) {
  const struct {
    const char* what;
    void (*until)(install&, file_run&);
  } cases[] = {
      {"opened", [](install&, file_run&) {}},
      {"backed up", [](install&, file_run& run) { move_to_backup(run); }},
      {"new file written",
       [](install& t, file_run& run) {
         move_to_backup(run);
         t.write_new_file(run, run.message_file);
       }},
      // The directory could not be made durable after the link: the link goes again.
      {"linked, not durable",
       [](install& t, file_run& run) {
         move_to_backup(run);
         t.write_new_file(run, run.message_file);
         ASSERT_EQ(link_private_file(run.new_file, run.message_file), 0);
         ASSERT_EQ(status_of_open_file(run.new_file.fd.get(), run.linked_file), 0);
         run.stage = run_stage::linked;
       }},
  };
  for (const auto& c : cases) {
    file_run& run = start(run_mode::sort_in_place);
    c.until(*this, run);
    close_down(run);
    EXPECT_EQ(dir.list(), strings{"FORUM.ato"}) << c.what;
    EXPECT_EQ(read_file(dir / "FORUM.ato"), original) << c.what;
    EXPECT_TRUE(work.list().empty()) << c.what;
  }
}

TEST_F(install, a_file_that_appears_at_the_name_is_left_alone_with_the_backup) {
  file_run& run = start(run_mode::sort_in_place);
  move_to_backup(run);
  write_new_file(run, run.message_file);
  write_file(dir / "FORUM.ato", "a capture program's");
  EXPECT_EQ(abort_of([&] { install_in_place(run); }),
            "\nProgram Aborted.  " + appeared_line(run.message_file, run.backup_name()) + "\n");
  EXPECT_EQ(run.stage, run_stage::name_taken);
  close_down(run);
  EXPECT_EQ(dir.list(), (strings{"FORUM.ato", "FORUM.bak"}));
  EXPECT_EQ(read_file(dir / "FORUM.ato"), "a capture program's");
  EXPECT_EQ(read_file(dir / "FORUM.bak"), original);
}

TEST_F(install, a_backup_that_another_program_changed_is_put_back_as_it_now_is) {
  file_run& run = start(run_mode::sort_in_place);
  move_to_backup(run);
  write_new_file(run, run.message_file);
  write_file(dir / "FORUM.bak", original + "#: 2\r\nappended meanwhile\r\n");
  EXPECT_EQ(abort_of([&] { install_in_place(run); }),
            changed_during_run(run.backup_name()).screen_text());
  close_down(run);
  EXPECT_EQ(dir.list(), strings{"FORUM.ato"});
  EXPECT_EQ(read_file(dir / "FORUM.ato"), original + "#: 2\r\nappended meanwhile\r\n");
}

// A backup may be the only copy of the messages: no run moves anything over one, whatever
// the case of its extension.
TEST_F(install, an_existing_backup_stops_the_run_before_anything_moves) {
  for (const char* backup : {"FORUM.bak", "FORUM.BAK", "FORUM.Bak"}) {
    write_file(dir / backup, "an earlier run's");
    file_run& run = start(run_mode::sort_in_place);
    EXPECT_EQ(abort_of([&] { move_to_backup(run); }),
              backup_exists(dir / backup, run.message_file).screen_text())
        << backup;
    EXPECT_EQ(run.stage, run_stage::untouched) << backup;
    close_down(run);
    strings left = {"FORUM.ato", backup};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(dir.list(), left) << backup;
    EXPECT_EQ(read_file(dir / "FORUM.ato"), original) << backup;
    std::filesystem::remove(dir / backup);
  }
}

TEST_F(install, output_replaces_a_file_keeping_its_permissions_or_creates_one_like_the_input) {
  const struct {
    const char* what;
    bool exists;
    unsigned mode;  // of the output afterwards
  } cases[] = {{"a new output", false, 0640}, {"an existing output", true, 0604}};
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "OUT");
    if (c.exists) {
      write_file(dir / "OUT", "an older sort");
      testing::set_mode(dir / "OUT", 0604);
    }
    file_run& run = start(run_mode::sort_to_output, dir / "OUT");
    check_output(run, run.command.output);
    write_new_file(run, run.command.output);
    install_as_output(run, run.command.output);
    close_down(run);
    EXPECT_EQ(dir.list(), (strings{"FORUM.ato", "OUT"})) << c.what;
    EXPECT_EQ(read_file(dir / "OUT"), sorted) << c.what;
    EXPECT_EQ(read_file(dir / "FORUM.ato"), original) << c.what;
    if (testing::permission_bits) {
      EXPECT_EQ(testing::mode_of(dir / "OUT"), c.mode) << c.what;
    }
  }
}

TEST_F(install, output_must_be_a_regular_file_other_than_the_input) {
  // Windows has no FIFO: its case is left out there.
  const bool fifo = testing::make_fifo(dir / "FIFO");
  ASSERT_TRUE(fifo || testing::windows_layer);
  std::filesystem::create_hard_link(dir / "FORUM.ato", dir / "SAME");
  const struct {
    const char* output;
    std::string abort;
  } cases[] = {
      {"FIFO", not_a_regular_file(dir / "FIFO").screen_text()},
      {"SAME", output_is_the_input(dir / "SAME").screen_text()},
      {"NEW", ""},
  };
  for (const auto& c : cases) {
    if (std::string(c.output) == "FIFO" && !fifo) continue;
    file_run& run = start(run_mode::sort_to_output, dir / c.output);
    EXPECT_EQ(abort_of([&] { check_output(run, run.command.output); }), c.abort) << c.output;
    close_down(run);
  }
  EXPECT_EQ(read_file(dir / "FORUM.ato"), original);
}

}  // namespace
}  // namespace korvant
