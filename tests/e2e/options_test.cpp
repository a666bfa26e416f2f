/*
 * Runs the program with one set of command-line options after another and compares exit status,
 * standard output, standard error and the files left behind with exact expected values. The tests
 * share a pattern: write input into the test's directory, run, then read the directory back.
 * sample() stands for the unsorted input and sorted_sample() for the result wanted from it, while
 * files() shows whether a backup or an output file was made. Rows of a table share one directory,
 * so a loop whose run leaves files behind either removes them, writes them afresh or uses another
 * name for the next row.
 */
#include <cstdlib>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

const std::string try_help = "Try 'korvant --help'.\n";

// Read from the examples directory at each call and compared byte for byte, so a change to that
// example changes what the tests here demand.
std::string sorted_sample() {
  return read_file(source_dir() + "/examples/FORUM.sorted");
}

// Builds one whole message with CRLF line ends. The time is fixed at 10:00:00, so messages differ
// in order only by their date, and the number is repeated in the body so that no two messages of a
// test have the same bytes.
std::string message(const std::string& number, const std::string& date,
                    const std::string& subject) {
  return "#: " + number + " S8/Tech\r\n    " + date + "  10:00:00\r\nSb: " + subject +
         "\r\nFm: a\r\nTo: b\r\n\r\nbody " + number + "\r\n";
}

TEST_F(e2e, several_files_are_sorted_in_turn) {
  write_file(dir / "A.ato", sample());
  write_file(dir / "B.ato", sample());
  run_result r = run({"A", "B"});
  EXPECT_EQ(r.status, 0);
  // Each file gets a complete screen of its own, in the order of the arguments.
  EXPECT_EQ(r.out, complete_screen("A.ato", 12) + complete_screen("B.ato", 12));
  EXPECT_EQ(files(), (strings{"A.ato", "A.bak", "B.ato", "B.bak"}));
  EXPECT_EQ(read_file(dir / "B.ato"), sorted_sample());

  // One that cannot be sorted does not stop the others, but the status says so.
  write_file(dir / "C.ato", sample());
  // The file that fails is named first: C being sorted then proves that the run went on after the
  // failure, and status 1 that a later success does not hide it.
  run_result missing = run({"MISSING", "C"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(read_file(dir / "C.ato"), sorted_sample());
  EXPECT_NE(missing.out.find("The file MISSING.ato cannot be found."), std::string::npos);
}

TEST_F(e2e, usage_errors_change_nothing) {
  write_file(dir / "A.ato", sample());
  write_file(dir / "B.ato", sample());
  // Some rows put the valid name A before the faulty option. A run that began sorting before it
  // had read the whole command line would leave A.bak and fail the check of files().
  const struct {
    strings args;
    std::string err;
  } cases[] = {
      {{"-v", "A"}, "korvant: unknown option '-v'\n" + try_help},
      {{"A", "--frob"}, "korvant: unknown option '--frob'\n" + try_help},
      {{"A", "-o"}, "korvant: option '-o' needs a file\n" + try_help},
      {{"-o", "X", "-", "A", "-"}, "korvant: standard input can be read only once\n" + try_help},
      {{"--thread-order=last", "A"},
       "korvant: --thread-order is first, oldest or newest, not 'last'\n" + try_help},
      {{"--parallel=0", "A"}, "korvant: --parallel needs a positive number, not '0'\n" + try_help},
      {{"-"}, "korvant: standard input needs -o\n" + try_help},
      {{"-c", "-l", "A"}, "korvant: -c, -l and -o exclude each other\n" + try_help},
  };
  for (auto& c : cases) {
    run_result r = run(c.args);
    // Status 2 marks a command line that cannot be used, as against 1 for a file that cannot be
    // sorted. The complaint goes to standard error alone.
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(files(), (strings{"A.ato", "B.ato"})) << c.args[0];
    EXPECT_EQ(read_file(dir / "A.ato"), sample()) << c.args[0];
  }
}

TEST_F(e2e, no_file_named_shows_the_usage_and_sorts_nothing) {
  write_file(dir / "A.ato", sample());
  strings rows = {"", "The Name of the File to Sort is Missing.", ""};
  rows.insert(rows.end(), usage_lines.begin(), usage_lines.end());
  rows.push_back("");
  // An empty name counts as a missing one, even after a good one: with "A" and "" the file A.ato
  // must stay unsorted. Options alone, or a "--" with nothing after it, name no file either. The
  // usage appears on standard output even with -q, and standard error stays empty, unlike the
  // usage errors above.
  for (const strings& args : {strings{""}, strings{"A", ""}, strings{"-q"}, strings{"--"}}) {
    run_result r = run(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.out, screen_after_banner(rows));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files(), strings{"A.ato"});
  }
}

TEST_F(e2e, a_double_dash_ends_the_options) {
  write_file(dir / "-x.ato", sample());
  // Without the "--", an argument that starts with a dash is read as an option, and "-x" would
  // never reach the search for a file.
  run_result r = run({"--", "-x"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir / "-x.ato"), sorted_sample());
  EXPECT_EQ(read_file(dir / "-x.bak"), sample());
}

TEST_F(e2e, output_to_a_file_leaves_the_input_alone) {
  write_file(dir / "FORUM.ato", sample());
  // The second pass puts other bytes into OUT first, so a run that left an existing file alone
  // would fail. Neither pass may make a FORUM.bak, since the input is not replaced.
  for (bool existing : {false, true}) {
    if (existing) write_file(dir / "OUT", "an older result");
    run_result r = run({"-o", "OUT", "FORUM"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, complete_screen("FORUM.ato", 12));
    EXPECT_EQ(read_file(dir / "OUT"), sorted_sample()) << existing;
    EXPECT_EQ(read_file(dir / "FORUM.ato"), sample());
    EXPECT_EQ(files(), (strings{"FORUM.ato", "OUT"})) << existing;
  }
}

// -o replaces what it names: a device or a FIFO would become a regular file, and the input
// itself would be sorted without a backup. Both are refused before anything is written.
TEST_F(e2e, output_must_be_a_regular_file_other_than_the_input) {
  write_file(dir / "FORUM.ato", sample());
  const std::string fifo = "The file OUT is not a regular file.";
  const std::string input = "The file OUT is the file being sorted.";
  const struct {
    const char* what;
    // Returns false where the system cannot make such a file; the loop accepts that on Windows
    // only.
    bool (*make)(const std::string& out, const std::string& input);
    strings rows;
  } cases[] = {
      {"a FIFO",
       [](const std::string& out, const std::string&) { return make_fifo(out); },
       {"", "Program Aborted.  " + fifo, ""}},
      {"the input under another name",
       [](const std::string& out, const std::string& in) {
         // A hard link is a second name for the same file, so comparing the two paths as text
         // would not show that output and input are one.
         std::filesystem::create_hard_link(in, out);
         return true;
       },
       {"", "Program Aborted.  " + input, "Sort it without -o to keep a backup.", ""}},
  };
  for (const auto& c : cases) {
    // OUT from the row before must go first, because create_hard_link fails on a name that exists.
    // Removing a name that is not there is no error.
    std::filesystem::remove(dir / "OUT");
    if (!c.make(dir / "OUT", dir / "FORUM.ato")) {
      ASSERT_TRUE(windows_layer) << c.what;
      continue;  // Windows has no FIFO
    }
    // Taken after OUT is made, so the later comparison shows both that OUT is still there and that
    // nothing was added.
    strings before = files();
    run_result r = run({"-o", "OUT", "FORUM"});
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, screen_after_banner(c.rows)) << c.what;
    EXPECT_EQ(files(), before) << c.what;
    EXPECT_EQ(read_file(dir / "FORUM.ato"), sample()) << c.what;
    EXPECT_TRUE(work_files().empty()) << c.what;
  }
}

// A pager or a pipe on standard output gets the data alone, and no screen: standard error
// carries only an abort's lines, as with -q.
TEST_F(e2e, output_to_standard_output_holds_only_the_sorted_bytes) {
  write_file(dir / "FORUM.ato", sample());
  run_result r = run({"--output=-", "FORUM"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Comparing inside EXPECT_TRUE keeps a failure from printing both texts in full.
  EXPECT_TRUE(r.out == sorted_sample());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(files(), strings{"FORUM.ato"});

  // There is no -q here, yet the abort's lines still go to standard error, each with the program's
  // name in front, and standard output stays empty for whatever reads it.
  run_result missing = run({"-o", "-", "MISSING"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "korvant: Program Aborted.  The file MISSING.ato cannot be found.\n"
            "korvant: Please check the spelling of the filename and the path.\n");

  // The same bytes arrive through standard input this time, named by the last "-"; the "-" after
  // -o is standard output.
  run_options from_input;
  from_input.input = sample();
  run_result piped = run({"-q", "-o", "-", "-"}, from_input);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_TRUE(piped.out == sorted_sample());
  EXPECT_EQ(piped.err, "");
  EXPECT_TRUE(work_files().empty());
}

// Shell redirections that run control must notice: a closed stream, and the umask for a file
// made from standard input.
TEST_F(e2e, standard_streams_as_the_shell_leaves_them) {
  if (windows_layer) GTEST_SKIP() << "closes the streams and sets the umask in a POSIX shell";
  write_file(dir / "FORUM.ato", sample());
  // A null "made" means that the run must leave FORUM.ato as the only file; "mode" is compared
  // only when a file is made. The rows with -c expect 2 for a closed stream where the others
  // expect 1, as -c keeps 1 for a file out of order.
  const struct {
    const char* command;
    int status;
    const char* made;
    unsigned mode;
  } cases[] = {
      // A closed stream that the run would write to or read from, wherever it is named.
      {"-q -o - FORUM >&-", 1, nullptr, 0},
      {"-q -o OUT - <&-", 1, nullptr, 0},
      {"-q -o OUT FORUM - <&-", 1, nullptr, 0},
      {"-q -c - <&-", 2, nullptr, 0},
      {"-l FORUM - <&- >/dev/null", 1, nullptr, 0},
      {"-l FORUM >&-", 1, nullptr, 0},
      {"-c - < /dev/null >&-", 2, nullptr, 0},
      // Standard input from the output: the file being sorted, as when it is named.
      {"-q -o FORUM.ato - < FORUM.ato", 1, nullptr, 0},
      // A file made from standard input takes the umask.
      {"-q -o OUT - < FORUM.ato", 0, "OUT", 0600},
  };
  for (auto& c : cases) {
    // The cd and the umask act only in the shell that std::system starts, so the test's own
    // process keeps its settings. With umask 077, a file asked for with mode 0666 gets 0600, the
    // mode in the last row.
    std::string command = "cd " + dir.path() + " && umask 077 && TMP=" + work.path() + " " +
                          korvant_binary() + " " + c.command + " 2>/dev/null";
    int status = std::system(command.c_str());
    EXPECT_EQ(exit_status(status), c.status) << c.command;
    // Checked for each row, including the one that aims -o at FORUM.ato itself.
    EXPECT_EQ(read_file(dir / "FORUM.ato"), sample()) << c.command;
    if (c.made == nullptr) {
      EXPECT_EQ(files(), strings{"FORUM.ato"}) << c.command;
      continue;
    }
    EXPECT_EQ(read_file(dir / c.made), sorted_sample()) << c.command;
    EXPECT_EQ(mode_of(dir / c.made), c.mode) << c.command;
    std::filesystem::remove(dir / c.made);
  }
}

// Standard input from the output is refused before it is read, a capture of gigabytes as
// soon as a small one: what follows the run in the shell reads it from its start.
TEST_F(e2e, standard_input_from_the_output_is_refused_unread) {
  if (windows_layer) GTEST_SKIP() << "shares standard input with a POSIX shell";
  write_file(dir / "FORUM.ato", sample());
  // The braces make the run and head share one open file and its position. If the run had read
  // even one byte before refusing, head would start further on, and the nine bytes after "status
  // 1" would not be the first nine of the sample.
  const std::string after =
      shell("cd " + dir.path() + " && { TMP=" + work.path() + " " + korvant_binary() +
            " -q -o FORUM.ato - 2>/dev/null; echo \"status $?\"; head -c 9; } < FORUM.ato");
  EXPECT_EQ(after, "status 1\n" + sample().substr(0, 9));
  EXPECT_EQ(read_file(dir / "FORUM.ato"), sample());
  EXPECT_EQ(files(), strings{"FORUM.ato"});
  EXPECT_TRUE(work_files().empty());
}

// With -q the exit status alone answers, as with sort -C.
TEST_F(e2e, check_reports_the_order_and_changes_nothing) {
  write_file(dir / "IN.ato", sorted_sample());
  write_file(dir / "OUT.ato", sample());
  const struct {
    strings args;
    std::string line;
    int status;
  } cases[] = {
      {{"--check", "IN"}, "IN.ato: 12 messages in 4 threads, in order.\n", 0},
      {{"--check", "OUT"}, "OUT.ato: 12 messages in 4 threads, not in order.\n", 1},
      {{"-q", "-c", "IN"}, "", 0},
      {{"-qc", "OUT"}, "", 1},
      {{"-c", "IN", "OUT", "--quiet"}, "", 1},
      // A file that cannot be checked outranks one out of order, wherever it stands.
      {{"-qc", "NONE", "OUT"}, "", 2},
      {{"-qc", "OUT", "NONE", "IN"}, "", 2},
  };
  for (auto& c : cases) {
    // Uses the first two arguments as a label, so each row of the table needs at least two.
    const std::string what = c.args[0] + " " + c.args[1];
    run_result r = run(c.args);
    EXPECT_EQ(r.out, c.line) << what;
    EXPECT_EQ(r.status, c.status) << what;
    // Only the file that could not be checked is told of, on standard error.
    EXPECT_EQ(r.err, c.status == 2
                         ? "korvant: Program Aborted.  The file NONE.ato cannot be found.\n"
                           "korvant: Please check the spelling of the filename and the path.\n"
                         : "")
        << what;
  }
  // No .bak beside either file: a check makes no backup, even when it finds a file out of order.
  EXPECT_EQ(files(), (strings{"IN.ato", "OUT.ato"}));
  EXPECT_EQ(read_file(dir / "OUT.ato"), sample());
  run_result missing = run({"-c", "NONE"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("korvant: Program Aborted.  The file NONE.ato cannot be found."),
            std::string::npos)
      << missing.err;
}

TEST_F(e2e, list_shows_each_thread_once) {
  write_file(dir / "FORUM.ato", sample());
  run_result r = run({"-l", "FORUM"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The columns, parted by tabs, are the thread's number, its count of messages, its oldest and
  // newest date, and the subject. The counts 4, 4, 1 and 3 add up to the sample's 12 messages.
  EXPECT_EQ(r.out,
            "1\t4\t1991-02-03 09:12:44\t1991-02-04 12:02:15\tPrinter trouble with TELCOM\n"
            "2\t4\t1991-02-03 10:40:02\t1991-02-04 21:09:41\tModem speed settings\n"
            "3\t1\t1991-02-04 11:30:00\t1991-02-04 11:30:00\tSelling my Model 102\n"
            "4\t3\t1991-02-05 07:15:59\t1991-02-05 14:27:08\tROM chips for the Model 200\n");
  EXPECT_EQ(files(), strings{"FORUM.ato"});
  // The number belongs to the thread, not to the row: the thread listed third by default now comes
  // first and still shows 3.
  run_result newest = run({"-l", "--thread-order=newest", "FORUM"});
  EXPECT_EQ(lines_of(newest.out).size(), 4u);
  EXPECT_EQ(newest.out.substr(0, 2), "3\t");  // its latest message is the earliest latest one

  // Several files make one table, whose first column names each line's file.
  write_file(dir / "TWO.ato",
             message("1", "10-Jan-91", "#Alpha") + message("2", "11-Jan-91", "#Beta"));
  // TWO is named before FORUM and must be listed first, so the table follows the arguments and not
  // the alphabet. Numbering starts again at 1 for each file, and the "#" that opens a subject is
  // not shown.
  run_result several = run({"-l", "TWO", "FORUM"});
  EXPECT_EQ(several.status, 0) << several.err;
  std::string table =
      "TWO.ato\t1\t1\t1991-01-10 10:00:00\t1991-01-10 10:00:00\tAlpha\n"
      "TWO.ato\t2\t1\t1991-01-11 10:00:00\t1991-01-11 10:00:00\tBeta\n";
  for (const std::string& line : lines_of(r.out)) table += "FORUM.ato\t" + line + "\n";
  EXPECT_EQ(several.out, table);
  // A name in UTF-8 stands as it is, as -c writes it (the path is made from UTF-8 on every
  // system: Windows reads a narrow one in its code page).
  const std::filesystem::path utf8_name = std::filesystem::path(dir.path()) / u8"TW\u00d6.ato";
  std::filesystem::rename(dir / "TWO.ato", utf8_name);
  const std::string utf8 = run({"-l", "TW\xc3\x96", "FORUM"}).out;
  // rfind with position 0 can match only at the start of the text, so this tests a prefix.
  EXPECT_EQ(utf8.rfind("TW\xc3\x96.ato\t1\t", 0), 0u) << utf8;
  std::filesystem::remove(utf8_name);

  // The skip leaves the test here, after the checks above have run; only the real file's table is
  // left out.
  if (!file_exists(corpus_dir() + "/SWITCH.USE")) {
    GTEST_SKIP() << "the real forum files are not at " << corpus_dir();
  }
  write_file(dir / "SWITCH.ato", corpus("SWITCH.USE"));
  run_result real = run({"-l", "SWITCH"});
  EXPECT_EQ(real.status, 0);
  EXPECT_EQ(real.out,
            "1\t4\t1991-07-20 14:32:15\t1991-08-23 23:30:37\tData events into M100\n"
            "2\t2\t1991-08-18 15:27:49\t1991-08-18 16:02:40\tINTERF W/SWITCH\n"
            "3\t3\t1991-08-19 07:34:51\t1991-08-23 18:32:47\tPORT.USE\n");
}

// Three threads whose first, oldest and newest messages all fall in different orders.
TEST_F(e2e, thread_orders) {
  // The subjects "#1-Alpha" and "#2-Beta" carry the number of an earlier message, which puts a2
  // into the thread of a1 and b2 into that of b1. Gamma stays a thread of one.
  std::string a1 = message("1", "10-Jan-91", "#Alpha");
  std::string b1 = message("2", "05-Jan-91", "#Beta");
  std::string c1 = message("3", "08-Jan-91", "#Gamma");
  std::string a2 = message("4", "20-Jan-91", "#1-Alpha");
  std::string b2 = message("5", "25-Jan-91", "#2-Beta");
  const std::string input = a1 + b1 + c1 + a2 + b2;
  // By first place in the file the threads run Alpha, Beta, Gamma. By oldest message they run Beta
  // (5 January), Gamma (8), Alpha (10), and by newest Gamma (8), Alpha (20), Beta (25). No two
  // orders agree, so an option that was ignored or mistaken for another shows up. Within a thread
  // the messages keep the same order throughout.
  const struct {
    const char* option;
    std::string expected;
  } cases[] = {
      {"--thread-order=first", a1 + a2 + b1 + b2 + c1},
      {"--thread-order=oldest", b1 + b2 + c1 + a1 + a2},
      {"--thread-order=newest", c1 + a1 + a2 + b1 + b2},
  };
  for (auto& c : cases) {
    // Written again for each row, since the run before has replaced T.ato with its sorted form.
    write_file(dir / "T.ato", input);
    run_result r = run({c.option, "T"});
    EXPECT_EQ(r.status, 0) << c.option;
    EXPECT_EQ(read_file(dir / "T.ato"), c.expected) << c.option;
    // A backup left in place would make the next row's run abort, as the test of -q below shows.
    std::filesystem::remove(dir / "T.bak");
  }
}

TEST_F(e2e, quiet_shows_nothing_but_still_reports_an_abort) {
  write_file(dir / "FORUM.ato", sample());
  run_result r = run({"-q", "FORUM"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "FORUM.ato"), sorted_sample());
  // The first run left FORUM.bak, and a run refuses to overwrite a backup, so this one aborts. The
  // option stands after the file name here and still keeps the screen away.
  run_result again = run({"FORUM", "--quiet"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            "korvant: Program Aborted.  The file FORUM.bak already exists.\n"
            "korvant: Remove or rename it to sort FORUM.ato again.\n");
}

TEST_F(e2e, a_file_without_headers_says_that_nothing_moved) {
  // One file has no bytes at all, the other has text but no header. Both count as sorted with 0
  // messages and not as errors.
  const struct {
    const char* base;
    std::string bytes;
  } cases[] = {{"E", ""}, {"P", "just a note\r\n"}};
  for (const auto& c : cases) {
    const std::string name = std::string(c.base) + ".ato";
    write_file(dir / name, c.bytes);
    run_result r = run({c.base});
    EXPECT_EQ(r.status, 0) << c.base;
    EXPECT_EQ(r.out, screen_after_banner({"", " Sorting file " + name,
                                          "√Reading in messages  (0 messages to sort)",
                                          "√Sorting messages", "√Writing sorted file", "√Done", "",
                                          "No message headers were found; the order is "
                                          "unchanged."}))
        << c.base;
    EXPECT_EQ(read_file(dir / name), c.bytes) << c.base;
    // The backup is made even though the order did not change, so the file and its backup hold the
    // same bytes.
    EXPECT_EQ(read_file(dir / (std::string(c.base) + ".bak")), c.bytes) << c.base;
  }
  EXPECT_EQ(files(), (strings{"E.ato", "E.bak", "P.ato", "P.bak"}));
}

}  // namespace
}  // namespace korvant::testing
