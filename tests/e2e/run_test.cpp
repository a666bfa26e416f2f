#include <sys/stat.h>
#include <unistd.h>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

TEST_F(e2e, no_argument_shows_the_usage) {
  run_result r = run({});
  strings rows = {"", "The Name of the File to Sort is Missing.", ""};
  rows.insert(rows.end(), usage_lines.begin(), usage_lines.end());
  rows.push_back("");
  EXPECT_EQ(r.out, screen_after_banner(rows));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(files().empty());
}

TEST_F(e2e, help_and_version) {
  run_result help = run({"--help"});
  strings rows = {""};
  rows.insert(rows.end(), usage_lines.begin(), usage_lines.end());
  rows.push_back("");
  EXPECT_EQ(help.out, screen_after_banner(rows));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(run({"-h"}).out, help.out);
  run_result version = run({"--version"});
  EXPECT_EQ(version.out, "KORVANT Program. [Version 1.0]\n");
  EXPECT_EQ(version.status, 0);
}

TEST_F(e2e, a_missing_file_changes_nothing) {
  write_file(dir / "OTHER.ato", "x");
  for (const char* argument : {"FORUM", "FORUM.TXT"}) {
    run_result r = run({argument});
    EXPECT_EQ(r.out,
              screen_after_banner({"", "Program Aborted.  The file FORUM.ato cannot be found.",
                                   "Please check the spelling of the filename and the path.", ""}))
        << argument;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(files(), strings{"OTHER.ato"});
    EXPECT_TRUE(work_files().empty());
  }
}

TEST_F(e2e, an_existing_backup_stops_the_run) {
  write_file(dir / "FORUM.ato", sample());
  write_file(dir / "FORUM.bak", "older");
  run_result r = run({"FORUM"});
  EXPECT_EQ(r.out,
            screen_after_banner({"", "Program Aborted.  The file FORUM.bak already exists.", ""}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir / "FORUM.ato"), sample());
  EXPECT_EQ(read_file(dir / "FORUM.bak"), "older");
}

TEST_F(e2e, a_dangling_link_or_an_upper_case_backup_counts_as_a_backup) {
  write_file(dir / "FORUM.ato", sample());
  ASSERT_EQ(::symlink("nowhere", (dir / "FORUM.bak").c_str()), 0);
  EXPECT_EQ(run({"FORUM"}).status, 1);
  ::unlink((dir / "FORUM.bak").c_str());
  write_file(dir / "FORUM.BAK", "older");
  run_result r = run({"FORUM"});
  EXPECT_EQ(r.out,
            screen_after_banner({"", "Program Aborted.  The file FORUM.BAK already exists.", ""}));
  EXPECT_EQ(read_file(dir / "FORUM.ato"), sample());
}

TEST_F(e2e, a_failed_rename_is_reported_on_standard_error) {
  write_file(dir / "FORUM.ato", sample());
  run_options options;
  if (can_drop_privileges()) {
    options.as_nobody = true;
    ::chmod(dir.path().c_str(), 0555);
    ::chmod(work.path().c_str(), 0777);
  } else {
    ::chmod(dir.path().c_str(), 0555);
  }
  run_result r = run({"FORUM"}, options);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(r.err, "Renaming Ato File to Bak Failed.  Program Aborted.\n: Permission denied\n");
  EXPECT_EQ(r.out, screen_after_banner({""}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files(), strings{"FORUM.ato"});
  EXPECT_EQ(read_file(dir / "FORUM.ato"), sample());
}

TEST_F(e2e, on_a_terminal_the_rename_failure_stays_visible) {
  write_file(dir / "FORUM.ato", sample());
  run_options options;
  options.terminal = true;
  options.as_nobody = can_drop_privileges();
  ::chmod(work.path().c_str(), 0777);
  ::chmod(dir.path().c_str(), 0555);
  run_result r = run({"FORUM"}, options);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Renaming Ato File to Bak Failed."), std::string::npos);
  // Its two lines fill rows 5 and 6; the cursor ends below the empty line after them.
  const std::string ending = "\x1b[8;1H\x1b[?25h";
  ASSERT_GE(r.out.size(), ending.size());
  EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending);
}

TEST_F(e2e, unusable_work_files_leave_the_messages_in_the_backup) {
  write_file(dir / "FORUM.ato", sample());
  run_options options;
  options.env.push_back("TMP=/proc");  // a directory where no file can be created
  options.env.push_back("TMPDIR=/proc");
  options.cwd = dir.path();
  run_result r = run_korvant({"FORUM"}, options);
  EXPECT_EQ(r.out,
            screen_after_banner({"", "Program Aborted.  Unable to open temporary work file.", ""}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files(), strings{"FORUM.bak"});
  EXPECT_EQ(read_file(dir / "FORUM.bak"), sample());
}

TEST_F(e2e, a_complete_run_sorts_the_file_and_keeps_the_backup) {
  write_file(dir / "FORUM.ato", sample());
  ::chmod((dir / "FORUM.ato").c_str(), 0640);
  run_result r = run({"FORUM"});
  EXPECT_EQ(r.out, complete_screen("FORUM.ato", 12));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(files(), (strings{"FORUM.ato", "FORUM.bak"}));
  EXPECT_TRUE(work_files().empty());
  EXPECT_EQ(read_file(dir / "FORUM.bak"), sample());
  EXPECT_EQ(read_file(dir / "FORUM.ato"), read_file(source_dir() + "/examples/FORUM.sorted"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "FORUM.ato").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(e2e, a_second_run_is_refused_while_the_backup_exists) {
  write_file(dir / "FORUM.ato", sample());
  ASSERT_EQ(run({"FORUM"}).status, 0);
  std::string sorted = read_file(dir / "FORUM.ato");
  run_result again = run({"FORUM"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("The file FORUM.bak already exists."), std::string::npos);
  EXPECT_EQ(read_file(dir / "FORUM.ato"), sorted);
  EXPECT_EQ(read_file(dir / "FORUM.bak"), sample());
}

}  // namespace
}  // namespace korvant::testing
