#include <sys/stat.h>

#include <cerrno>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

std::string sorted_sample() {
  return read_file(source_dir() + "/examples/FORUM.sorted");
}

// The sample's twelve messages, each from its "#:" line to the next one's.
std::vector<std::string> messages_of_sample() {
  const std::string all = sample();
  std::vector<std::string> messages;
  for (std::size_t at = all.find("#: "); at < all.size();) {
    std::size_t next = all.find("\r\n#: ", at);
    next = next == std::string::npos ? all.size() : next + 2;
    messages.push_back(all.substr(at, next - at));
    at = next;
  }
  return messages;
}

std::string joined(const std::vector<std::string>& messages, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += messages[i];
  return text;
}

// Re-sorting after new captures were added: with numbered backups every run keeps one of its
// own, as `cp --backup=numbered` does, and ls lists them in order.
TEST_F(e2e, numbered_backups_keep_the_original_of_every_run) {
  for (const char* name : {"A.ato", "B.ato"}) write_file(dir / name, sample());
  for (int round = 0; round < 2; ++round) {
    run_result r = run({"-q", "--backup=numbered", "A.ato", "B.ato"});
    EXPECT_EQ(r.status, 0) << round << r.out << r.err;
  }
  EXPECT_EQ(files(), (strings{"A.ato", "A.ato.~001~", "A.ato.~002~", "B.ato", "B.ato.~001~",
                              "B.ato.~002~"}));
  for (const char* name : {"A", "B"}) {
    EXPECT_TRUE(read_file(dir / (std::string(name) + ".ato.~001~")) == sample()) << name;
    EXPECT_TRUE(read_file(dir / (std::string(name) + ".ato.~002~")) == sorted_sample()) << name;
    EXPECT_TRUE(read_file(dir / (std::string(name) + ".ato")) == sorted_sample()) << name;
  }
}

// Each control as GNU cp spells it, with its other name, and VERSION_CONTROL for a --backup
// without a value; `before` stands beside FORUM.ato when the run starts.
TEST_F(e2e, backup_controls_name_the_backup_as_gnu_cp_does) {
  const struct {
    strings args;
    std::string version_control;
    strings before;
    strings after;
    const char* backup;  // the file that holds the original afterwards, or nullptr for none
  } cases[] = {
      {{"FORUM"}, "", {}, {"FORUM.ato", "FORUM.bak"}, "FORUM.bak"},
      {{"--backup=simple", "FORUM"}, "", {}, {"FORUM.ato", "FORUM.bak"}, "FORUM.bak"},
      {{"--backup=never", "FORUM"}, "", {}, {"FORUM.ato", "FORUM.bak"}, "FORUM.bak"},
      {{"--backup=t", "FORUM"}, "", {}, {"FORUM.ato", "FORUM.ato.~001~"}, "FORUM.ato.~001~"},
      {{"--backup=numbered", "FORUM"},
       "",
       {"FORUM.ato.~7~"},
       {"FORUM.ato", "FORUM.ato.~008~", "FORUM.ato.~7~"},
       "FORUM.ato.~008~"},
      {{"--backup=existing", "FORUM"}, "", {}, {"FORUM.ato", "FORUM.bak"}, "FORUM.bak"},
      {{"--backup=nil", "FORUM"},
       "",
       {"FORUM.ato.~001~"},
       {"FORUM.ato", "FORUM.ato.~001~", "FORUM.ato.~002~"},
       "FORUM.ato.~002~"},
      {{"--backup", "FORUM"}, "", {}, {"FORUM.ato", "FORUM.bak"}, "FORUM.bak"},
      {{"--backup", "FORUM"}, "numbered", {}, {"FORUM.ato", "FORUM.ato.~001~"}, "FORUM.ato.~001~"},
      // VERSION_CONTROL counts only for a --backup without a value, as in GNU cp.
      {{"FORUM"}, "numbered", {}, {"FORUM.ato", "FORUM.bak"}, "FORUM.bak"},
      {{"--backup=none", "FORUM"}, "", {}, {"FORUM.ato"}, nullptr},
      {{"--backup=off", "FORUM"}, "", {"FORUM.bak"}, {"FORUM.ato", "FORUM.bak"}, nullptr},
      {{"--suffix=.orig", "FORUM"},
       "",
       {"FORUM.bak"},
       {"FORUM.ato", "FORUM.bak", "FORUM.orig"},
       "FORUM.orig"},
      {{"--suffix=~", "CLIPS.HLP"}, "", {}, {"CLIPS.HLP", "CLIPS.HLP~", "FORUM.ato"}, "CLIPS.HLP~"},
  };
  for (const auto& c : cases) {
    const std::string what = c.args.front() + " " + c.version_control;
    const std::string sorted_name = c.args.back() == "CLIPS.HLP" ? "CLIPS.HLP" : "FORUM.ato";
    shell("rm -f '" + dir.path() + "'/*");
    write_file(dir / sorted_name, sample());
    if (sorted_name == "CLIPS.HLP") write_file(dir / "FORUM.ato", sorted_sample());
    ::chmod((dir / sorted_name).c_str(), 0640);
    for (const std::string& name : c.before) write_file(dir / name, "an earlier backup");
    run_options options;
    if (!c.version_control.empty()) options.env.push_back("VERSION_CONTROL=" + c.version_control);
    run_result r = run(c.args, options);
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    EXPECT_EQ(files(), c.after) << what;
    EXPECT_TRUE(read_file(dir / sorted_name) == sorted_sample()) << what;
    struct stat st;
    ASSERT_EQ(::stat((dir / sorted_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << what;
    if (c.backup != nullptr) {
      EXPECT_TRUE(read_file(dir / c.backup) == sample()) << what;
    }
    for (const std::string& name : c.before) {
      EXPECT_EQ(read_file(dir / name), "an earlier backup") << what << ": " << name;
    }
  }
}

// Without a backup the original stays untouched until the sorted file is on the disk: a
// failure before that (here the new file's fsync) leaves it as it was, and nothing else; so
// does another program's write to it while the new file goes to the disk, which the sorted
// file would otherwise lose, and a file that another program puts at the name at the last
// moment, just before the sorted file takes it.
TEST_F(e2e, without_a_backup_a_failed_run_leaves_the_original) {
  const std::string appended = "written by another program\r\n";
  const std::string capture = "#: 1 S1/x\r\n    01-Jan-92  10:00:00\r\nSb: new\r\n";
  const struct {
    const char* what;
    strings faults;  // KORVANT_FAULT_ settings
    // At the swap of the sorted file and the original, which only the Linux layer makes.
    bool at_the_swap;
    bool capture_waits;  // capture.tmp stands beside FORUM.ato, for another program to move
    std::string said;
    std::string left;  // what FORUM.ato holds after the run
  } cases[] = {
      {"the fsync fails",
       {"KORVANT_FAULT_FUNC=fsync", "KORVANT_FAULT_NTH=1", "KORVANT_FAULT_ERRNO=5"},
       false,
       false,
       "Program Aborted.  Unable to write the file FORUM.ato (Input/output error).",
       sample()},
      {"a line appended meanwhile",
       {"KORVANT_FAULT_FUNC=fsync", "KORVANT_FAULT_NTH=1",
        "KORVANT_FAULT_APPEND_TO=" + dir / "FORUM.ato"},
       false,
       false,
       "Program Aborted.  The file FORUM.ato changed during the run.",
       sample() + appended},
      {"a line appended as the sorted file takes the name",
       {"KORVANT_FAULT_FUNC=renameat2", "KORVANT_FAULT_NTH=1",
        "KORVANT_FAULT_APPEND_TO=" + dir / "FORUM.ato"},
       true,
       false,
       "Program Aborted.  The file FORUM.ato changed during the run.",
       sample() + appended},
      {"a capture put at the name as the sorted file takes it",
       {"KORVANT_FAULT_FUNC=renameat2", "KORVANT_FAULT_NTH=1",
        "KORVANT_FAULT_MOVE=" + dir / "capture.tmp" + ":" + dir / "FORUM.ato"},
       true,
       true,
       "Program Aborted.  The file FORUM.ato changed during the run.",
       capture},
  };
  for (const auto& c : cases) {
    // Elsewhere a last look at the name comes just before the rename, which these cases pass.
    if (c.at_the_swap && !swaps_names) continue;
    write_file(dir / "FORUM.ato", sample());
    if (c.capture_waits) write_file(dir / "capture.tmp", capture);
    run_options options;
    options.env = with_injected_faults(c.faults);
    run_result r = run({"--backup=none", "FORUM"}, options);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_EQ(files(), strings{"FORUM.ato"}) << c.what;
    EXPECT_TRUE(read_file(dir / "FORUM.ato") == c.left) << c.what;
    EXPECT_TRUE(work_files().empty()) << c.what;
  }
}

// An original that another program moves away at the last moment, as the sorted file takes
// its name, stays where it went, and the sorted file takes no name.
TEST_F(e2e, without_a_backup_an_original_moved_away_at_the_last_moment_stays_where_it_went) {
  if (!swaps_names) GTEST_SKIP() << "the fault comes at the swap, which only Linux makes";
  write_file(dir / "FORUM.ato", sample());
  run_options options;
  options.env =
      with_injected_faults({"KORVANT_FAULT_FUNC=renameat2", "KORVANT_FAULT_NTH=1",
                            "KORVANT_FAULT_MOVE=" + dir / "FORUM.ato" + ":" + dir / "moved.ato"});
  run_result r = run({"--backup=none", "FORUM"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Program Aborted.  The file FORUM.ato changed during the run."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(files(), strings{"moved.ato"});
  EXPECT_TRUE(read_file(dir / "moved.ato") == sample());
  EXPECT_TRUE(work_files().empty());
}

// A line end goes between two captures where the first ends without one, and is said; none
// is added after the last bytes, nor before a capture that has none.
TEST_F(e2e, merged_captures_get_a_line_end_only_between_them) {
  const std::string message =
      "#: 1 S1\r\n    10-Jan-91  12:00:00\r\nSb: A\r\nFm: X\r\nTo: all\r\nbody";
  const std::string note = "A.ato ends without a line end: one was added before the next file.\n";
  const struct {
    const char* what;
    std::string a, b;
    std::string merged;
    bool noted;
  } cases[] = {
      {"two preambles", "one", "two", "one\r\ntwo", true},
      {"a message and an empty capture", message, "", message, false},
      {"a message and a preamble", message, "two\r\n", "two\r\n" + message, false},
      {"a preamble and a message", "one", message, "one\r\n" + message, true},
      // The line end that sorting A alone gives the preamble that its message follows on the
      // same line (its "#" piece starts after 79 characters).
      {"a message after a preamble on its line", std::string(79, 'x') + message + "\r\n", "",
       std::string(79, 'x') + "\r\n" + message + "\r\n", false},
  };
  for (const auto& c : cases) {
    write_file(dir / "A.ato", c.a);
    write_file(dir / "B.ato", c.b);
    run_result r = run({"-o", "ALL.ato", "A.ato", "B.ato"});
    EXPECT_EQ(r.status, 0) << c.what << r.out << r.err;
    EXPECT_EQ(read_file(dir / "ALL.ato"), c.merged) << c.what;
    EXPECT_EQ(r.out.find(note) != std::string::npos, c.noted) << c.what << "\n" << r.out;
  }
}

// The merged file is as private as the most private capture in it, whatever the umask: its
// group and everyone else get what every capture gives everyone, its maker what the umask
// leaves (a capture that the maker may read through its group takes nothing from the maker).
TEST_F(e2e, a_merge_is_readable_by_nobody_who_could_not_read_every_capture) {
  if (!permission_bits) GTEST_SKIP() << "Windows keeps only whether a file is read-only";
  write_file(dir / "A.ato", sample());
  write_file(dir / "B.ato", "Second capture\r\n");
  const struct {
    mode_t a, b;
    unsigned merged;
  } cases[] = {{0600, 0644, 0600}, {0640, 0640, 0600}, {0044, 0644, 0644}, {0444, 0604, 0644}};
  for (const auto& c : cases) {
    ::chmod((dir / "A.ato").c_str(), c.a);
    ::chmod((dir / "B.ato").c_str(), c.b);
    const mode_t umask_before = ::umask(022);
    run_result r = run({"-o", "ALL.ato", "A", "B"});
    ::umask(umask_before);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct stat st;
    ASSERT_EQ(::stat((dir / "ALL.ato").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.merged) << std::oct << c.a << " " << c.b;
    std::filesystem::remove(dir / "ALL.ato");
  }
}

// Captures of one forum split in three, the middle one without a line end at its end: -o
// merges them as if they stood one after another, each one's preamble at the top in the order
// given, and leaves every input as it was.
TEST_F(e2e, several_captures_merge_into_one_sorted_file) {
  const std::string all = sample();
  const std::size_t first = all.find("#: ");
  const std::string preamble = all.substr(0, first);
  const std::vector<std::string> messages = messages_of_sample();
  ASSERT_EQ(messages.size(), 12u);
  auto join = [&](std::size_t from, std::size_t to) { return joined(messages, from, to); };
  const std::string a = preamble + join(0, 4);
  std::string b = "Second capture\r\n\r\n" + join(4, 8);
  while (b.ends_with("\r\n")) b.resize(b.size() - 2);  // no line end at its end
  const std::string c = join(8, 12);
  write_file(dir / "A.ato", a);
  write_file(dir / "B.ato", b);
  write_file(dir / "C.ato", c);
  run_result r = run({"-o", "ALL.ato", "A", "B.ato", "-"}, [&] {
    run_options options;
    options.input = c;
    return options;
  }());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Sorting file A.ato + B.ato + -\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(12 messages to sort)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("√Done\n\nB.ato ends without a line end: one was added before the next "
                       "file.\n"),
            std::string::npos)
      << r.out;
  // The same as sorting the one file that the captures make when their preambles stand first
  // and B's messages get the line end they lacked.
  write_file(dir / "ONE.ato", preamble + "Second capture\r\n\r\n" + a.substr(first) +
                                  b.substr(b.find("#: ")) + "\r\n" + c);
  ASSERT_EQ(run({"-q", "-o", "ONE.sorted", "ONE.ato"}).status, 0);
  EXPECT_TRUE(read_file(dir / "ALL.ato") == read_file(dir / "ONE.sorted"));
  EXPECT_EQ(read_file(dir / "ALL.ato").find(preamble + "Second capture\r\n\r\n#: "), 0u);
  ::unlink((dir / "ONE.ato").c_str());
  ::unlink((dir / "ONE.sorted").c_str());
  EXPECT_TRUE(read_file(dir / "A.ato") == a);
  EXPECT_TRUE(read_file(dir / "B.ato") == b);
  EXPECT_EQ(files(), (strings{"A.ato", "ALL.ato", "B.ato", "C.ato"}));
  EXPECT_TRUE(work_files().empty());
  // None of the inputs may be the output.
  run_result onto_input = run({"-o", "B.ato", "A", "B"});
  EXPECT_EQ(onto_input.status, 1);
  EXPECT_NE(onto_input.out.find("The file B.ato is the file being sorted."), std::string::npos);
  EXPECT_TRUE(read_file(dir / "B.ato") == b);
}

// A capture whose preamble ends in a cut header (no To:), and one whose preamble starts with
// the line that would complete it: joined at the top, the two preambles make no message.
TEST_F(e2e, merged_preambles_make_no_message_together) {
  const std::string a_preamble = "#: 1 S1/x\r\n    31-Dec-91  10:00:00\r\nSb: Cut\r\nFm: X\r\n";
  const std::string a_message =
      "#: 2 S1/x\r\n    05-Jan-91  10:00:00\r\nSb: Zed\r\nFm: X\r\nTo: all\r\nbody A2\r\n";
  const std::string b_preamble = "To: everybody - my capture log\r\n";
  const std::string b_message =
      "#: 3 S1/x\r\n    02-Jan-91  10:00:00\r\nSb: Alpha\r\nFm: X\r\nTo: all\r\nbody B3\r\n";
  write_file(dir / "A.ato", a_preamble + a_message);
  write_file(dir / "B.ato", b_preamble + b_message);
  for (const char* order : {"first", "oldest"}) {
    run_result r = run({"--thread-order=" + std::string(order), "-o", "M.ato", "A", "B"});
    EXPECT_EQ(r.status, 0) << order;
    EXPECT_NE(r.out.find("(2 messages to sort)"), std::string::npos) << order << "\n" << r.out;
    const std::string first_a = a_preamble + b_preamble + a_message + b_message;
    const std::string first_b = a_preamble + b_preamble + b_message + a_message;
    EXPECT_EQ(read_file(dir / "M.ato"), std::string(order) == "first" ? first_a : first_b) << order;
  }
}

// Three captures that overlap: --unique keeps each message once, in thread order, and the
// counts on the screen add up; a message captured twice but edited in between is kept twice,
// and its shared number is told.
TEST_F(e2e, unique_keeps_each_message_of_overlapping_captures_once) {
  const std::string all = sample();
  const std::size_t first = all.find("#: ");
  const std::vector<std::string> messages = messages_of_sample();
  auto join = [&](std::size_t from, std::size_t to) { return joined(messages, from, to); };
  write_file(dir / "A.ato", all.substr(0, first) + join(0, 6));
  write_file(dir / "B.ato", join(3, 9));
  // C has 8 to 11, and message 2 once more with a line changed by hand.
  std::string edited = messages[2];
  edited.insert(edited.size() - 2, " (edited)");
  write_file(dir / "C.ato", join(8, 12) + edited);
  run_result r = run({"-o", "ALL.ato", "--unique", "A.ato", "B.ato", "C.ato"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // 6 + 6 + 5 messages read, 4 left out (3 to 5 and 8 again), 13 written: the 12 and the edit.
  EXPECT_NE(r.out.find("(17 messages to sort)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("√Done\n\nLeft out 4 messages that were exact copies of others.\n"
                       "1 message number stands on messages that differ; all were kept.\n"),
            std::string::npos)
      << r.out;
  const std::string merged = read_file(dir / "ALL.ato");
  // Spilled records are ordered range by range: the copies are found all the same.
  for (const char* budget : {"1b", "100b"}) {
    run_result spilled =
        run({"-q", "-S", budget, "-o", "SPILLED.ato", "--unique", "A.ato", "B.ato", "C.ato"});
    EXPECT_EQ(spilled.status, 0) << budget << spilled.err;
    EXPECT_TRUE(read_file(dir / "SPILLED.ato") == merged) << budget;
  }
  write_file(dir / "ONE.ato", all + edited);
  ASSERT_EQ(run({"-q", "-o", "ONE.sorted", "ONE.ato"}).status, 0);
  EXPECT_TRUE(merged == read_file(dir / "ONE.sorted")) << merged;
  // In place, the backup keeps the copies.
  write_file(dir / "TWICE.ato", all + join(0, 12));
  run_result twice = run({"-q", "--unique", "TWICE"});
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_TRUE(read_file(dir / "TWICE.ato") == read_file(source_dir() + "/examples/FORUM.sorted"));
  EXPECT_TRUE(read_file(dir / "TWICE.bak") == all + join(0, 12));
}

// A copy of a capture whose lines end in lone LFs (as a Unix tool leaves it), or whose last
// line has no line end, holds the same messages as far as the new file goes: --unique leaves
// them out, whichever capture comes first, and a second run finds nothing more to leave out.
TEST_F(e2e, unique_finds_copies_whose_line_ends_differ) {
  std::string lone_lfs = joined(messages_of_sample(), 4, 12);
  for (std::size_t at = lone_lfs.find("\r\n"); at != std::string::npos;
       at = lone_lfs.find("\r\n", at)) {
    lone_lfs.erase(at, 1);
  }
  const std::string body =
      "#: 1 S1\r\n    10-Jan-91  12:00:00\r\nSb: A\r\nFm: X\r\nTo: all\r\nbody";
  const std::string next = "#: 2 S1\r\n    11-Jan-91  12:00:00\r\nSb: B\r\nFm: X\r\nTo: all\r\n";
  const struct {
    const char* what;
    std::string first;
    std::string second;
    const char* left_out;
  } cases[] = {
      {"a capture and its lone-LF copy", sample(), lone_lfs,
       "Left out 8 messages that were exact copies of others."},
      {"a lone-LF copy and the capture", lone_lfs, sample(),
       "Left out 8 messages that were exact copies of others."},
      {"a message and its copy without a last line end", body + "\r\n" + next, body,
       "Left out 1 message that was an exact copy of another."},
      {"a message without a last line end and its copy", body, body + "\r\n" + next,
       "Left out 1 message that was an exact copy of another."},
  };
  for (const auto& c : cases) {
    write_file(dir / "A.ato", c.first);
    write_file(dir / "B.ato", c.second);
    run_result r = run({"-o", "ALL.ato", "--unique", "A.ato", "B.ato"});
    EXPECT_EQ(r.status, 0) << c.what << r.out << r.err;
    EXPECT_NE(r.out.find(c.left_out), std::string::npos) << c.what << "\n" << r.out;
    run_result again = run({"-o", "AGAIN.ato", "--unique", "ALL.ato"});
    EXPECT_NE(again.out.find("No message was a copy of another."), std::string::npos)
        << c.what << "\n"
        << again.out;
    EXPECT_TRUE(read_file(dir / "AGAIN.ato") == read_file(dir / "ALL.ato")) << c.what;
    std::filesystem::remove(dir / "ALL.ato");
    std::filesystem::remove(dir / "AGAIN.ato");
  }
}

}  // namespace
}  // namespace korvant::testing
