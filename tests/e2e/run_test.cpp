#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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

// --help and --version as GNU tools give them: plain text on standard output, no banner and
// no screen, even on a terminal.
TEST_F(e2e, help_and_version) {
  run_result help = run({"--help"});
  EXPECT_EQ(lines_of(help.out).front(), "Usage: korvant [OPTION]... FILE...");
  for (const char* text : {"--output=FILE", "--check", "--list", "--thread-order=", "--parallel=N",
                           "--buffer-size=SIZE", "--quiet", "--help", "--version", ".ato", ".bak",
                           "\nExit status:\n 0 "}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(help.out.find("KORVANT"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(run({"-h"}).out, help.out);

  run_result version = run({"--version"});
  strings lines = lines_of(version.out);
  ASSERT_GE(lines.size(), 3u) << version.out;
  EXPECT_EQ(lines[0], "korvant 1.0");
  EXPECT_TRUE(lines[1].starts_with("Copyright (C) ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("License MIT")) << lines[2];
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);

  run_options terminal;
  terminal.terminal = true;
  for (const run_result& r : {help, version}) {
    const char* option = r.out == help.out ? "--help" : "--version";
    EXPECT_EQ(as_written(run({option}, terminal).out), r.out) << option;
  }
}

TEST_F(e2e, a_missing_file_changes_nothing) {
  write_file(dir / "OTHER.ato", "x");
  for (const char* argument : {"FORUM", "FORUM.TXT"}) {
    run_result r = run({argument});
    EXPECT_EQ(r.out,
              screen_after_banner({"", "Program Aborted.  The file FORUM.ato cannot be found.",
                                   "Please check the spelling of the filename and the path.", ""}))
        << argument;
    EXPECT_EQ(r.status, 1) << argument;
    EXPECT_EQ(files(), strings{"OTHER.ato"}) << argument;
    EXPECT_TRUE(work_files().empty()) << argument;
  }
}

// A missing file names what the user may have meant: a backup that a failed or finished run
// left, or the file typed under another extension.
TEST_F(e2e, a_missing_file_suggests_what_was_meant) {
  const std::string missing = "Program Aborted.  The file 600TO.ato cannot be found.";
  const std::string spelling = "Please check the spelling of the filename and the path.";
  const std::string backup_hint = "600TO.bak exists; rename it to 600TO.ato to sort it again.";
  // A name with an extension that stands for a file is sorted as it is: only a file without
  // one, or a backup named in place, is taken for a slip.
  const std::string copy_hint = "To sort 600TO, copy or rename it to 600TO.ato first.";
  const std::string backup_copy_hint = "To sort 600TO.bak, copy or rename it to 600TO.ato first.";
  const struct {
    const char* what;
    std::vector<std::string> present;
    std::string argument;
    strings rows;
  } cases[] = {
      {"a backup", {"600TO.bak"}, "600TO", {"", missing, spelling, backup_hint, ""}},
      {"no extension", {"600TO"}, "600TO", {"", missing, spelling, copy_hint, ""}},
      {"both",
       {"600TO", "600TO.bak"},
       "600TO",
       {"", missing, spelling, backup_hint, copy_hint, ""}},
      {"the backup typed",
       {"600TO.bak"},
       "600TO.bak",
       {"", missing, spelling, backup_hint, backup_copy_hint, ""}},
      {"a directory under the typed name", {}, "600TO.LT", {"", missing, spelling, ""}},
  };
  for (auto& c : cases) {
    for (const std::string& name : files()) ::rmdir((dir / name).c_str());
    for (const std::string& name : files()) ::unlink((dir / name).c_str());
    for (const std::string& name : c.present) write_file(dir / name, sample());
    if (c.present.empty()) ::mkdir((dir / c.argument).c_str(), 0700);
    strings before = files();
    run_result r = run({c.argument});
    EXPECT_EQ(r.out, screen_after_banner(c.rows)) << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(files(), before) << c.what;
  }
}

// Anything at the name that is not a regular file is refused before it is opened, which for
// a FIFO would wait for a writer for ever.
TEST_F(e2e, only_a_regular_file_is_sorted) {
  const strings refused = {"", "Program Aborted.  The file FORUM.ato is not a regular file.", ""};
  const struct {
    const char* what;
    int (*make)(const std::string& path);
  } cases[] = {
      {"a directory", [](const std::string& p) { return ::mkdir(p.c_str(), 0700); }},
      {"a FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600); }},
      {"a socket", [](const std::string& p) { return ::mknod(p.c_str(), S_IFSOCK | 0600, 0); }},
  };
  for (auto& c : cases) {
    ::rmdir((dir / "FORUM.ato").c_str());
    ::unlink((dir / "FORUM.ato").c_str());
    ASSERT_EQ(c.make(dir / "FORUM.ato"), 0) << c.what;
    run_options options;
    bool ended = false;
    options.while_running = [&](int pid) {
      // A run that hangs is killed after a while, and the test fails.
      for (int i = 0; i < 100 && !ended; ++i) {
        if (::kill(pid, 0) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    run_result r = run({"FORUM"}, options);
    ended = true;
    EXPECT_EQ(r.out, screen_after_banner(refused)) << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(files(), strings{"FORUM.ato"}) << c.what;
  }
}

TEST_F(e2e, the_screen_is_never_written_into_the_file_being_sorted) {
  write_file(dir / "X.ato", sample());
  const struct {
    const char* redirect;
    const char* complaint;
    const char* where;
  } cases[] = {
      {">> X.ato 2> err", "korvant: standard output is the file being sorted\n", "err"},
      {"> out 2>> X.ato", "korvant: standard error is the file being sorted\n", "out"},
  };
  for (auto& c : cases) {
    std::string command =
        "cd " + dir.path() + " && TMP=" + work.path() + " " + korvant_binary() + " X " + c.redirect;
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.redirect;
    EXPECT_EQ(read_file(dir / "X.ato"), sample()) << c.redirect;
    EXPECT_EQ(read_file(dir / c.where), c.complaint) << c.redirect;
    EXPECT_FALSE(file_exists(dir / "X.bak")) << c.redirect;
    ::unlink((dir / c.where).c_str());
  }
}

// Anything at the backup's name stops the run before the file is touched: a backup that an
// earlier run left, a symbolic link that leads nowhere, a name that differs only in case.
TEST_F(e2e, an_existing_backup_stops_the_run) {
  const struct {
    const char* what;
    std::string backup;
    bool dangling_link;
  } cases[] = {
      {"a backup", "FORUM.bak", false},
      {"a dangling link", "FORUM.bak", true},
      {"an upper-case backup", "FORUM.BAK", false},
  };
  for (const auto& c : cases) {
    write_file(dir / "FORUM.ato", sample());
    if (c.dangling_link) {
      ASSERT_EQ(::symlink("nowhere", (dir / c.backup).c_str()), 0) << c.what;
    } else {
      write_file(dir / c.backup, "older");
    }
    run_result r = run({"FORUM"});
    const std::string exists = "Program Aborted.  The file " + c.backup + " already exists.";
    const std::string remedy = "Remove or rename it to sort FORUM.ato again.";
    EXPECT_EQ(r.out, screen_after_banner({"", exists, remedy, ""})) << c.what;
    // Not on a terminal, so the abort's lines reach standard error too, unwrapped.
    EXPECT_EQ(r.err, "korvant: " + exists + "\nkorvant: " + remedy + "\n") << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(read_file(dir / "FORUM.ato"), sample()) << c.what;
    if (c.dangling_link) {
      char target[16];
      ssize_t size = ::readlink((dir / c.backup).c_str(), target, sizeof target);
      EXPECT_EQ(std::string(target, size > 0 ? size : 0), "nowhere") << c.what;
    } else {
      EXPECT_EQ(read_file(dir / c.backup), "older") << c.what;
    }
    ::unlink((dir / c.backup).c_str());
  }
}

// A rename to the backup that the system refuses leaves the file as it was, and its text where
// the user sees it.
TEST_F(e2e, a_failed_rename_leaves_the_file_and_shows_why) {
  const struct {
    const char* what;
    bool terminal;
    std::string out;  // the transcript; on a terminal, the last bytes that reach it
    std::string err;
  } cases[] = {
      // The line that names the file follows, as after every abort that leaves it unchanged.
      {"redirected: the text goes to standard error", false,
       screen_after_banner({"", "The file FORUM.ato is unchanged."}),
       "Renaming Ato File to Bak Failed.  Program Aborted.\n: Permission denied\n"
       "korvant: The file FORUM.ato is unchanged.\n"},
      // Standard error is the terminal too. The text's two lines fill rows 5 and 6; the line
      // that names the file stands below the empty line after them.
      {"on a terminal: the text stays visible", true,
       "\x1b[8;1HThe file FORUM.ato is unchanged." + std::string(48, ' ') + "\x1b[9;1H\x1b[?25h",
       ""},
  };
  for (const auto& c : cases) {
    write_file(dir / "FORUM.ato", sample());
    run_options options;
    options.terminal = c.terminal;
    options.as_nobody = can_drop_privileges();
    ::chmod(work.path().c_str(), 0777);
    ::chmod(dir.path().c_str(), 0555);
    run_result r = run({"FORUM"}, options);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    if (c.terminal) {
      EXPECT_NE(r.out.find("Renaming Ato File to Bak Failed."), std::string::npos) << c.what;
      EXPECT_TRUE(r.out.ends_with(c.out)) << c.what << "\n" << r.out;
    } else {
      EXPECT_EQ(r.out, c.out) << c.what;
    }
    EXPECT_EQ(files(), strings{"FORUM.ato"}) << c.what;
    EXPECT_EQ(read_file(dir / "FORUM.ato"), sample()) << c.what;
  }
}

// -S decides when records spill to work files, which the scan first needs once they outgrow
// it: in a directory where no file can be created a run that spills stops there, and one whose
// twelve records (32 bytes each) fit sorts without a work file.
TEST_F(e2e, unusable_work_files_leave_the_messages_in_the_backup) {
  const struct {
    strings args;
    bool spills;
  } cases[] = {
      {{"-S", "1b", "FORUM"}, true},
      {{"-S", "64b", "FORUM"}, true},
      {{"--buffer-size=383b", "FORUM"}, true},
      {{"--buffer-size=384b", "FORUM"}, false},
      {{"-S1", "FORUM"}, false},
      {{"FORUM"}, false},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.front();
    write_file(dir / "FORUM.ato", sample());
    run_options options;
    options.env.push_back("TMP=/proc");  // a directory where no file can be created
    options.env.push_back("TMPDIR=/proc");
    options.cwd = dir.path();
    run_result r = run_korvant(c.args, options);
    if (c.spills) {
      EXPECT_EQ(r.out, screen_after_banner({"", " Sorting file FORUM.ato", " Reading in message",
                                            "Program Aborted.  Unable to open temporary work file.",
                                            "", "The file FORUM.ato is unchanged."}))
          << what;
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_EQ(files(), strings{"FORUM.ato"}) << what;
      EXPECT_EQ(read_file(dir / "FORUM.ato"), sample()) << what;
    } else {
      EXPECT_EQ(r.out, complete_screen("FORUM.ato", 12)) << what;
      EXPECT_EQ(r.status, 0) << what;
      EXPECT_EQ(read_file(dir / "FORUM.ato"), read_file(source_dir() + "/examples/FORUM.sorted"))
          << what;
      ::unlink((dir / "FORUM.bak").c_str());
    }
  }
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

namespace korvant::testing {
namespace {

// A name with control bytes (ESC, BEL, CR) never reaches standard output or standard error
// raw, in any mode: outside the screen, which shows every byte as the PC did, the name is
// quoted as coreutils quotes it, so that a terminal is not steered by it.
TEST_F(e2e, control_bytes_of_a_name_never_reach_a_terminal_raw) {
  const std::string name = "x\x1b[2J\a\r";
  const std::string quoted = "'x'$'\\033''[2J'$'\\a\\r'";
  write_file(dir / (name + ".ato"), sample());
  const struct {
    const char* what;
    strings args;
    std::string said;  // what standard output and standard error must hold, quoted
  } cases[] = {
      {"sorted in place", {name}, ""},
      {"in place, quiet, missing", {"-q", "nope" + name}, "'nope" + quoted.substr(1) + "'.ato'"},
      {"a missing file, transcript", {"nope" + name}, "'nope" + quoted.substr(1) + "'.ato'"},
      {"checked", {"-c", name}, quoted + "'.ato'"},
      {"checked, missing", {"-c", name + "y"}, ""},
      {"listed", {"-l", name, name}, quoted + "'.ato'\t1\t"},
      {"to standard output", {"-o", "-", name}, ""},
      {"to standard output, missing", {"-q", "-o", "-", "nope" + name}, ""},
      {"a usage error", {"--thread-order=" + name, name}, quoted},
      {"an output that is a directory", {"-o", ".", name}, ""},
  };
  for (const auto& c : cases) {
    if (file_exists(dir / (name + ".bak"))) {
      ::unlink((dir / (name + ".ato")).c_str());
      ::rename((dir / (name + ".bak")).c_str(), (dir / (name + ".ato")).c_str());
    }
    run_result r = run(c.args);
    // -o - writes the sorted messages themselves on standard output, CR LF and all.
    const bool data_out = std::find(c.args.begin(), c.args.end(), "-") != c.args.end();
    for (char control : {'\x1b', '\a', '\r'}) {
      EXPECT_EQ(r.err.find(control), std::string::npos) << c.what << ": " << r.err;
      if (!data_out) {
        EXPECT_EQ(r.out.find(control), std::string::npos) << c.what << ": " << r.out;
      }
    }
    if (!c.said.empty()) {
      EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << c.what << r.out << r.err;
    }
  }
}

}  // namespace
}  // namespace korvant::testing
