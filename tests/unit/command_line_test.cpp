/*
 * Tests the command line parser, the default worker count, the help text and the bash completion
 * script. The parser tests are mostly tables: parse turns the words of a case into an argv, the
 * fields of the resulting command_line are compared with the expected ones, and shown names the
 * case in a failure. The table from command_line_options is the reference for the option words
 * extracted from the help and from the script. The last test runs the script in a real bash and
 * hands some of its replies back to the parser. Environment and CPU affinity belong to the whole
 * process and affect the results, so a change must not outlast the case that makes it.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/platform_layer.h"
#include "support/temp_dir.h"
#include "support/test_system.h"

namespace korvant {
namespace {

using args = std::vector<std::string>;

// Calls the parser as main would: a program name first, a null pointer last, and an argc that
// leaves the null out. {"a", "-q"} gives argc 3 and four pointers.
command_line parse(const args& words) {
  std::vector<std::string> storage = {"korvant"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers are taken only once storage has its final size, because growth would move the
  // strings and leave the pointers dangling.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(storage.size()), argv.data());
}

// The command line as a shell would echo it, each word quoted, for failure messages.
std::string shown(const args& words) {
  std::string text = "korvant";
  for (const std::string& w : words) text += " '" + w + "'";
  return text;
}

// Names let a failed EXPECT_STREQ print the mode as a word instead of a number. The switch has no
// default, so a compiler that warns about unhandled enumerators points here when run_mode grows.
const char* mode_name(run_mode mode) {
  switch (mode) {
    case run_mode::sort_in_place:
      return "sort_in_place";
    case run_mode::sort_to_output:
      return "sort_to_output";
    case run_mode::check:
      return "check";
    case run_mode::list:
      return "list";
    case run_mode::help:
      return "help";
    case run_mode::version:
      return "version";
    case run_mode::usage_error:
      return "usage_error";
    case run_mode::no_file_named:
      return "no_file_named";
  }
  return "?";
}

// A row names only what differs from the member defaults, so it also checks that an option leaves
// the other settings alone: "-c a" must still have an empty output, the default order and no
// quiet.
TEST(parse_command_line, reads_valid_command_lines) {
  struct {
    args words;
    run_mode mode;
    args files;
    std::string output = "";
    thread_order order = thread_order::first;
    unsigned workers = 0;  // 0: default_workers()
    bool quiet = false;
    std::size_t memory_budget = default_memory_budget;
  } cases[] = {
      {.words = {"FORUM"}, .mode = run_mode::sort_in_place, .files = {"FORUM"}},
      {.words = {"a", "b", "c"}, .mode = run_mode::sort_in_place, .files = {"a", "b", "c"}},
      // Options stand anywhere before "--".
      {.words = {"a", "-q", "b"},
       .mode = run_mode::sort_in_place,
       .files = {"a", "b"},
       .quiet = true},
      {.words = {"-c", "a"}, .mode = run_mode::check, .files = {"a"}},
      {.words = {"a", "--check"}, .mode = run_mode::check, .files = {"a"}},
      {.words = {"-c", "a", "-c"}, .mode = run_mode::check, .files = {"a"}},
      {.words = {"-l", "a"}, .mode = run_mode::list, .files = {"a"}},
      {.words = {"a", "--list", "b"}, .mode = run_mode::list, .files = {"a", "b"}},
      {.words = {"--", "-x"}, .mode = run_mode::sort_in_place, .files = {"-x"}},
      {.words = {"a", "--", "-c", "--help", "--"},
       .mode = run_mode::sort_in_place,
       .files = {"a", "-c", "--help", "--"}},
      // -o: exactly one input, which may be standard input; "-" as the output is standard output.
      {.words = {"-o", "new", "-"},
       .mode = run_mode::sort_to_output,
       .files = {"-"},
       .output = "new"},
      {.words = {"-", "-o", "-"}, .mode = run_mode::sort_to_output, .files = {"-"}, .output = "-"},
      // -o merges several inputs into one output.
      {.words = {"-o", "ALL", "a", "-", "b"},
       .mode = run_mode::sort_to_output,
       .files = {"a", "-", "b"},
       .output = "ALL"},
      // -c and -l read standard input as well, among other files.
      {.words = {"-c", "-"}, .mode = run_mode::check, .files = {"-"}},
      {.words = {"-l", "a", "-"}, .mode = run_mode::list, .files = {"a", "-"}},
      {.words = {"--output=new.ato", "FORUM"},
       .mode = run_mode::sort_to_output,
       .files = {"FORUM"},
       .output = "new.ato"},
      {.words = {"--output", "new.ato", "FORUM"},
       .mode = run_mode::sort_to_output,
       .files = {"FORUM"},
       .output = "new.ato"},
      {.words = {"-onew.ato", "FORUM"},
       .mode = run_mode::sort_to_output,
       .files = {"FORUM"},
       .output = "new.ato"},
      {.words = {"FORUM", "-o", "new"},
       .mode = run_mode::sort_to_output,
       .files = {"FORUM"},
       .output = "new"},
      // A value is the next word whatever it looks like.
      {.words = {"-o", "-c", "a"},
       .mode = run_mode::sort_to_output,
       .files = {"a"},
       .output = "-c"},
      {.words = {"-o", "--", "a"},
       .mode = run_mode::sort_to_output,
       .files = {"a"},
       .output = "--"},
      {.words = {"--parallel=1", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .workers = 1},
      {.words = {"--parallel=15", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .workers = 15},
      {.words = {"--parallel", "4", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .workers = 4},
      {.words = {"--parallel=007", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .workers = 7},
      {.words = {"--parallel=256", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .workers = max_workers},
      {.words = {"--parallel=257", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .workers = max_workers},
      {.words = {"--parallel=99999999999999999999999", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .workers = max_workers},
      {.words = {"--thread-order=first", "a"}, .mode = run_mode::sort_in_place, .files = {"a"}},
      {.words = {"--thread-order=oldest", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .order = thread_order::oldest},
      {.words = {"--thread-order=newest", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .order = thread_order::newest},
      {.words = {"--thread-order", "oldest", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .order = thread_order::oldest},
      {.words = {"--thread-order=newest", "a", "--thread-order=first"},
       .mode = run_mode::sort_in_place,
       .files = {"a"}},
      // Clusters of short options, the last one taking a value.
      {.words = {"-qc", "a"}, .mode = run_mode::check, .files = {"a"}, .quiet = true},
      {.words = {"-lq", "a"}, .mode = run_mode::list, .files = {"a"}, .quiet = true},
      {.words = {"-qo", "new", "a"},
       .mode = run_mode::sort_to_output,
       .files = {"a"},
       .output = "new",
       .quiet = true},
      {.words = {"-qonew", "a"},
       .mode = run_mode::sort_to_output,
       .files = {"a"},
       .output = "new",
       .quiet = true},
      // Long options abbreviated.
      {.words = {"--ch", "a"}, .mode = run_mode::check, .files = {"a"}},
      // -S as GNU sort reads it: KiB without a unit, b for bytes, K M G T in either case.
      {.words = {"-S", "1b", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .memory_budget = 1},
      {.words = {"-S100", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .memory_budget = 100 << 10},
      {.words = {"--buffer-size=1G", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .memory_budget = std::size_t{1} << 30},
      {.words = {"--buf", "64m", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .memory_budget = std::size_t{64} << 20},
      {.words = {"-S", "3k", "-S", "2T", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .memory_budget = std::size_t{2} << 40},
      // Past what memory can address: no limit.
      {.words = {"-S", "99999999999999999999999G", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .memory_budget = std::numeric_limits<std::size_t>::max()},
      {.words = {"--q", "--thr=newest", "a"},
       .mode = run_mode::sort_in_place,
       .files = {"a"},
       .order = thread_order::newest,
       .quiet = true},
  };
  for (auto& c : cases) {
    command_line line = parse(c.words);
    EXPECT_STREQ(mode_name(line.mode), mode_name(c.mode)) << shown(c.words);
    EXPECT_EQ(line.files, c.files) << shown(c.words);
    EXPECT_EQ(line.output, c.output) << shown(c.words);
    EXPECT_EQ(line.settings.order, c.order) << shown(c.words);
    // 0 marks the machine's own count, which a table cannot hold. It cannot be mistaken for a
    // requested number, as --parallel=0 is a usage error. 256, 257 and a number too long for any
    // integer type expect max_workers: too many workers are cut down, not refused.
    EXPECT_EQ(line.settings.workers, c.workers != 0 ? c.workers : default_workers())
        << shown(c.words);
    // In bytes: -S100 has no unit, so it means 100 << 10 = 102400. Of -S 3k and -S 2T the later
    // one wins, which gives 2 << 40.
    EXPECT_EQ(line.settings.memory_budget, c.memory_budget) << shown(c.words);
    EXPECT_EQ(line.quiet, c.quiet) << shown(c.words);
    // A value that was capped, such as --parallel=257, must not leave a message either.
    EXPECT_TRUE(line.error_lines.empty()) << shown(c.words);
  }
}

// An unknown option, or one with a missing or unwanted value, is quoted as the user typed it:
// "--ch=yes" complains of '--ch', and "-qv" of '-v', the one letter at fault in the cluster. A bad
// size, worker count or thread order is reported under one fixed name instead, so
// --buffer-size=10% speaks of -S.
TEST(parse_command_line, reports_usage_errors_with_their_text) {
  struct {
    args words;
    // The whole first line, compared exactly. A missing value and an empty one can differ:
    // "--parallel" as the last word needs a number, while "--parallel=" is told that '' is not a
    // positive one. For -o both are the same error.
    const char* text;
  } cases[] = {
      {{"-v", "a"}, "korvant: unknown option '-v'"},
      {{"-qv", "a"}, "korvant: unknown option '-v'"},
      {{"a", "-x"}, "korvant: unknown option '-x'"},
      {{"--frob", "a"}, "korvant: unknown option '--frob'"},
      {{"--frob=3", "a"}, "korvant: unknown option '--frob=3'"},
      {{"--check=yes", "a"}, "korvant: option '--check' takes no value"},
      {{"--ch=yes", "a"}, "korvant: option '--ch' takes no value"},
      {{"-o"}, "korvant: option '-o' needs a file"},
      {{"a", "-qo"}, "korvant: option '-o' needs a file"},
      {{"a", "--output"}, "korvant: option '--output' needs a file"},
      {{"a", "--out"}, "korvant: option '--out' needs a file"},
      {{"--output=", "a"}, "korvant: option '--output' needs a file"},
      {{"-o", "", "a"}, "korvant: option '-o' needs a file"},
      {{"a", "--thread-order"}, "korvant: option '--thread-order' needs first, oldest or newest"},
      {{"a", "--parallel"}, "korvant: option '--parallel' needs a number"},
      {{"a", "-S"}, "korvant: option '-S' needs a size"},
      {{"a", "--buffer-size"}, "korvant: option '--buffer-size' needs a size"},
      {{"-S", "0", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not '0'"},
      {{"-S", "0b", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not '0b'"},
      {{"-S", "", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not ''"},
      {{"-S", "M", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not 'M'"},
      {{"-S", "1B", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not '1B'"},
      {{"-S", "1KB", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not '1KB'"},
      {{"-S", "1x", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not '1x'"},
      {{"-S", "-1", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not '-1'"},
      {{"-S", "1.5M", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not '1.5M'"},
      {{"--buffer-size=10%", "a"}, "korvant: -S needs a size such as 512K, 64M or 1G, not '10%'"},
      {{"--thread-order=last", "a"},
       "korvant: --thread-order is first, oldest or newest, not 'last'"},
      {{"--thread-order=First", "a"},
       "korvant: --thread-order is first, oldest or newest, not 'First'"},
      {{"--thread-order=", "a"}, "korvant: --thread-order is first, oldest or newest, not ''"},
      {{"--parallel=0", "a"}, "korvant: --parallel needs a positive number, not '0'"},
      {{"--parallel=00", "a"}, "korvant: --parallel needs a positive number, not '00'"},
      {{"--parallel=-1", "a"}, "korvant: --parallel needs a positive number, not '-1'"},
      {{"--parallel=+2", "a"}, "korvant: --parallel needs a positive number, not '+2'"},
      {{"--parallel= 2", "a"}, "korvant: --parallel needs a positive number, not ' 2'"},
      {{"--parallel=2x", "a"}, "korvant: --parallel needs a positive number, not '2x'"},
      {{"--parallel=0x10", "a"}, "korvant: --parallel needs a positive number, not '0x10'"},
      {{"--parallel=", "a"}, "korvant: --parallel needs a positive number, not ''"},
      {{"-o", "new", "-", "b", "-"}, "korvant: standard input can be read only once"},
      {{"-"}, "korvant: standard input needs -o"},
      {{"a", "-", "b"}, "korvant: standard input needs -o"},
      {{"-c", "-l", "a"}, "korvant: -c, -l and -o exclude each other"},
      {{"-cl", "a"}, "korvant: -c, -l and -o exclude each other"},
      {{"-l", "-o", "new", "a"}, "korvant: -c, -l and -o exclude each other"},
      {{"--output=new", "a", "--check"}, "korvant: -c, -l and -o exclude each other"},
      {{"-o", "new", "-o", "newer", "a"}, "korvant: only one -o may be given"},
      // The first problem in the order given is the one reported.
      {{"-c", "--frob", "-l", "--help"}, "korvant: unknown option '--frob'"},
      {{"-c", "-l", "--frob"}, "korvant: -c, -l and -o exclude each other"},
  };
  for (auto& c : cases) {
    command_line line = parse(c.words);
    EXPECT_STREQ(mode_name(line.mode), "usage_error") << shown(c.words);
    // Comparing the whole vector also catches a further line, such as a message for a second error
    // in "-c --frob -l --help".
    EXPECT_EQ(line.error_lines, args({c.text, "Try 'korvant --help'."})) << shown(c.words);
  }
}

// --backup as GNU cp reads it: every name and its other name, unambiguous starts of them, and
// VERSION_CONTROL (else "existing") for a --backup without a value.
TEST(parse_command_line, reads_backup_controls_as_gnu_cp_does) {
  // Without --backup the variable has no say: "a" with numbered still expects simple. A value
  // given with the option also beats it, as in --backup=simple with numbered.
  const struct {
    args words;
    const char* version_control;  // nullptr: unset
    backup_control backup;
  } cases[] = {
      {{"a"}, nullptr, backup_control::simple},
      {{"a"}, "numbered", backup_control::simple},
      {{"--backup", "a"}, nullptr, backup_control::existing},
      {{"--backup", "a"}, "", backup_control::existing},
      {{"--backup", "a"}, "t", backup_control::numbered},
      {{"--backup", "a"}, "nev", backup_control::simple},
      {{"--backup=none", "a"}, nullptr, backup_control::none},
      {{"--backup=off", "a"}, nullptr, backup_control::none},
      {{"--backup=simple", "a"}, "numbered", backup_control::simple},
      {{"--backup=never", "a"}, nullptr, backup_control::simple},
      {{"--backup=existing", "a"}, nullptr, backup_control::existing},
      {{"--backup=nil", "a"}, nullptr, backup_control::existing},
      {{"--backup=numbered", "a"}, nullptr, backup_control::numbered},
      {{"--backup=t", "a"}, nullptr, backup_control::numbered},
      {{"--back=nu", "a"}, nullptr, backup_control::numbered},
      {{"--backup=e", "a"}, nullptr, backup_control::existing},
      {{"--backup=s", "a"}, nullptr, backup_control::simple},
      {{"--backup=no", "a"}, nullptr, backup_control::none},
  };
  for (const auto& c : cases) {
    const char* old = std::getenv("VERSION_CONTROL");
    // Copied before the environment changes, because the change may free or overwrite the text
    // that getenv points to.
    const std::string saved = old != nullptr ? old : "";
    testing::set_environment("VERSION_CONTROL", c.version_control != nullptr
                                                    ? std::optional<std::string>(c.version_control)
                                                    : std::nullopt);
    command_line line = parse(c.words);
    // Put back before the checks and the next row, so that no row sees the value of another.
    testing::set_environment("VERSION_CONTROL",
                             old != nullptr ? std::optional<std::string>(saved) : std::nullopt);
    EXPECT_STREQ(mode_name(line.mode), "sort_in_place") << shown(c.words);
    // The start of a name is enough when it fits one meaning: "nu" can only be numbered and "no"
    // only none, while "n" is refused in the next test.
    EXPECT_EQ(line.backup, c.backup) << shown(c.words) << " " << c.version_control;
  }
  // The suffix is taken as given, after "=" or as the next word; without the option it is .bak.
  EXPECT_EQ(parse({"--suffix=.orig", "a"}).backup_suffix, ".orig");
  EXPECT_EQ(parse({"--suffix", "~", "a"}).backup_suffix, "~");
  EXPECT_EQ(parse({"a"}).backup_suffix, ".bak");
}

TEST(parse_command_line, refuses_a_backup_control_it_does_not_know) {
  // The lines after the first, the same for each bad control; the two names on a line mean the
  // same control. With the first line put in front, seven lines are expected.
  const args valid = {"Valid arguments are:",  "  - 'none', 'off'",   "  - 'simple', 'never'",
                      "  - 'existing', 'nil'", "  - 'numbered', 't'", "Try 'korvant --help'."};
  const struct {
    args words;
    // 'n' starts none, never, nil and numbered, which do not mean the same, so it is ambiguous
    // rather than invalid. Case matters: Numbered is not numbered.
    const char* first_line;
  } cases[] = {
      {{"--backup=n", "a"}, "korvant: ambiguous argument 'n' for '--backup'"},
      {{"--backup=x", "a"}, "korvant: invalid argument 'x' for '--backup'"},
      {{"--backup=", "a"}, "korvant: invalid argument '' for '--backup'"},
      {{"--backup=Numbered", "a"}, "korvant: invalid argument 'Numbered' for '--backup'"},
  };
  for (const auto& c : cases) {
    command_line line = parse(c.words);
    args expected = valid;
    expected.insert(expected.begin(), c.first_line);
    EXPECT_EQ(line.error_lines, expected) << shown(c.words);
  }
  // A --backup without a value takes its control from the variable, so the message must name the
  // variable and not the option.
  testing::set_environment("VERSION_CONTROL", "sometimes");
  command_line line = parse({"--backup", "a"});
  // Unset before the checks, or a later parse of a bare --backup would fail on it.
  testing::set_environment("VERSION_CONTROL", std::nullopt);
  EXPECT_EQ(line.error_lines.front(),
            "korvant: invalid argument 'sometimes' for 'VERSION_CONTROL'");
  for (const char* suffix : {"--suffix=", "--suffix=a/b"}) {
    // suffix + 9 skips the nine characters of "--suffix=" and leaves the value: an empty text in
    // the first round, "a/b" in the second.
    EXPECT_EQ(
        parse({suffix, "a"}).error_lines.front(),
        std::string("korvant: --suffix needs a suffix without '/', not '") + (suffix + 9) + "'")
        << suffix;
  }
}

// An empty name counts as no file even beside a good one, as in {"a", ""}. {"", "-"} shows which
// check goes first: the empty name is reported, not the standard input without -o. An output names
// no input, so "-o new" belongs here too.
TEST(parse_command_line, no_file_or_an_empty_name_is_no_file_named) {
  args cases[] = {
      {},         {"-q"},        {"-c"},    {"--parallel=2"},     {"--"}, {""}, {"a", ""},
      {"--", ""}, {"-o", "new"}, {"", "-"}, {"-o", "x", "a", ""},
  };
  for (auto& words : cases) {
    EXPECT_STREQ(mode_name(parse(words).mode), "no_file_named") << shown(words);
  }
}

// What stands after --help or --version is not looked at, so "--help --frob -" is help. An error
// before it has already ended the parse, so "--frob --help" is a usage error. The files are judged
// after the options: {"", "-h"} is help, not a missing file. After "--" the word --help is a file
// name.
TEST(parse_command_line, help_and_version_end_the_parse_where_they_stand) {
  struct {
    args words;
    run_mode mode;
  } cases[] = {
      {{"-h"}, run_mode::help},
      {{"--help"}, run_mode::help},
      {{"--he"}, run_mode::help},
      {{"-qh"}, run_mode::help},
      {{"a", "--help"}, run_mode::help},
      {{"", "-h"}, run_mode::help},
      {{"-"}, run_mode::usage_error},
      {{"--help", "--frob", "-"}, run_mode::help},
      {{"--frob", "--help"}, run_mode::usage_error},
      {{"--help", "--version"}, run_mode::help},
      {{"--version"}, run_mode::version},
      {{"--vers", "-c", "-l"}, run_mode::version},
      {{"--version", "--help"}, run_mode::version},
      {{"--", "--help"}, run_mode::sort_in_place},
  };
  for (auto& c : cases) {
    EXPECT_STREQ(mode_name(parse(c.words).mode), mode_name(c.mode)) << shown(c.words);
  }
}

// glibc's getopt keeps its place inside a cluster between calls; a parse that stopped in the
// middle of "-vq" must not leave the next parse reading the rest of it (freed by then).
TEST(parse_command_line, starts_over_after_a_parse_that_stopped_inside_a_cluster) {
  // Fails at the v with the q still unread in the cluster, which is the state that must not
  // survive into the next call.
  EXPECT_STREQ(mode_name(parse({"-vq", "a"}).mode), "usage_error");
  command_line line = parse({"a"});
  EXPECT_STREQ(mode_name(line.mode), "sort_in_place");
  // Would be true if the second parse went on with the q left over from "-vq".
  EXPECT_FALSE(line.quiet);
  EXPECT_EQ(line.files, args{"a"});
}

// With POSIXLY_CORRECT set, getopt left to itself stops at the first word that is no option: "a -c
// b" would become a plain sort of the files "a", "-c" and "b". The test expects -c to be found all
// the same.
TEST(parse_command_line, reads_options_after_files_even_with_posixly_correct) {
  const char* old = std::getenv("POSIXLY_CORRECT");
  std::string saved = old != nullptr ? old : "";
  testing::set_environment("POSIXLY_CORRECT", "1");
  command_line line = parse({"a", "-c", "b"});
  // A variable that was unset is removed again rather than set to an empty text, since getopt asks
  // only whether it exists.
  testing::set_environment("POSIXLY_CORRECT",
                           old != nullptr ? std::optional<std::string>(saved) : std::nullopt);
  EXPECT_STREQ(mode_name(line.mode), "check");
  EXPECT_EQ(line.files, args({"a", "b"}));
}

// The CPUs that this thread may run on, not the machine's: a process pinned to some of them
// (taskset, a container's cpuset) must not start a worker for each CPU of the machine.
TEST(default_workers, counts_the_cpus_this_process_may_run_on) {
  if (testing::platform_layer == "posix") {
    GTEST_SKIP() << "the portable layer counts the CPUs online: POSIX has no affinity mask";
  }
  // Declared outside the block because the last check needs it after pinning is gone.
  std::size_t allowed = 0;
  {
    testing::cpu_pinning pinning;
    allowed = pinning.allowed();
    ASSERT_GE(allowed, 1u);
    // Tries one CPU, then two where two are allowed. A count that ignored the mask would give the
    // same number both times and so could not match both.
    for (std::size_t take = 1; take <= std::min<std::size_t>(allowed, 2); ++take) {
      ASSERT_TRUE(pinning.pin(take));
      EXPECT_EQ(default_workers(), take);
    }
  }
  // The end of the block destroyed pinning and so restored the mask. The count is back to the CPUs
  // allowed at the start, but no more than max_workers.
  EXPECT_EQ(default_workers(), std::min<std::size_t>(allowed, max_workers));
}

// The layout of GNU tools' help: the usage line, then each group's heading with its options
// below it in the parser's order, the name rule and the exit statuses; plain lines of at most
// 79 columns without trailing blanks.
TEST(help_lines, follow_the_gnu_layout) {
  const std::vector<std::string> lines = help_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Usage: korvant [OPTION]... FILE...");
  for (const std::string& line : lines) {
    // Bytes can stand for columns because the loop over the characters admits only printable
    // ASCII.
    EXPECT_LE(line.size(), 79u) << line;
    // For an empty line find_last_not_of gives npos, and npos + 1 wraps to 0, which is the line's
    // size, so empty lines pass. A line of nothing but blanks gives 0 as well and fails.
    EXPECT_EQ(line.find_last_not_of(' ') + 1, line.size()) << "trailing blank: '" << line << "'";
    // Tabs fail too, and so do bytes from 0x80 up, whether char is signed (they are negative, so
    // below ' ') or unsigned (they are above the upper bound).
    for (char c : line) EXPECT_TRUE(c >= ' ' && c < 0x7f) << line;
  }
  // The order of the rows is the order in which the help must show the groups.
  const struct {
    option_group group;
    const char* heading;
  } groups[] = {
      {option_group::modes, "Modes"},   {option_group::ordering, "Ordering"},
      {option_group::output, "Output"}, {option_group::performance, "Performance"},
      {option_group::other, "Other"},
  };
  // Each option line, by its long name, and the heading above it.
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<std::string> headings;
  // Starts at 1 because the usage line is already checked and the heading test looks at the line
  // before.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A heading starts at the left edge, ends in a colon and follows an empty line. Asking for all
    // three keeps a line inside a paragraph from counting when it happens to end in a colon.
    if (!line.empty() && line[0] != ' ' && line.back() == ':' && lines[i - 1].empty()) {
      // Cut at the first space or colon: "Modes:" gives "Modes", and a heading of several words
      // would give its first.
      headings.push_back(line.substr(0, line.find_first_of(" :")));
    }
    // An option line has a short name after two spaces, or only a long one after six, which lines
    // the long names up: "  -o, " is six characters wide. Other lines, such as the rest of a long
    // description, are skipped.
    if (!line.starts_with("  -") && !line.starts_with("      --")) continue;
    const std::size_t dashes = line.find("--");
    // In "  -o, --output=FILE" dashes is 6 and end is 14, so the name is the 14 - 6 - 2 = 6
    // characters from position 8, "output". The '[' ends a name whose value is optional, as in
    // "--backup[=CONTROL]".
    const std::size_t end = line.find_first_of("=[ ", dashes);
    // When the name ends the line, end is npos, the length becomes huge and substr takes the rest.
    // The option is filed under the latest heading seen.
    shown.emplace_back(line.substr(dashes + 2, end - dashes - 2), headings.back());
  }
  std::vector<std::string> wanted_headings;
  for (const auto& g : groups) wanted_headings.push_back(g.heading);
  // Not in groups, since no option belongs to it.
  wanted_headings.push_back("Exit");
  EXPECT_EQ(headings, wanted_headings);
  std::vector<std::pair<std::string, std::string>> wanted;
  // Groups outside, options inside: within a group the order must be that of command_line_options.
  // As pairs are compared, an option under the wrong heading fails just like a missing one.
  for (const auto& g : groups) {
    for (const option_description& o : command_line_options()) {
      if (o.group == g.group) wanted.emplace_back(o.long_name, g.heading);
    }
  }
  EXPECT_EQ(shown, wanted);
}

// The path has to be absolute, as complete_in_bash sources the file after changing to another
// directory.
std::string completion_file() {
  return KORVANT_COMPLETION_FILE;
}

// The words a user types for each option: "-o", and "--output=" for one that takes a value.
std::set<std::string> option_words() {
  std::set<std::string> words;
  for (const option_description& o : command_line_options()) {
    // A '\0' marks an option that has only a long name.
    if (o.short_name != '\0') words.insert(std::string{'-', o.short_name});
    // An option whose value may be left out is a word both alone and with "=".
    if (o.value_name == nullptr || o.value_optional) words.insert(std::string("--") + o.long_name);
    if (o.value_name != nullptr) words.insert(std::string("--") + o.long_name + "=");
  }
  return words;
}

// The option words of the help text: the words that begin an option's line, up to the
// first that is not an option ("--output=FILE" counts as "--output=").
std::set<std::string> help_option_words() {
  std::set<std::string> words;
  for (const std::string& line : help_lines()) {
    std::istringstream in(line);
    std::string word;
    // Stops at the first word without a dash, where the description begins. A description carried
    // over to a new line must therefore not begin with a dash, or its first word would be taken
    // for an option.
    while (in >> word && word.starts_with("-")) {
      if (word.ends_with(",")) word.pop_back();
      // "--backup[=CONTROL]": the option alone, or with a value.
      if (auto bracket = word.find("[="); bracket != std::string::npos) {
        // "--backup[=CONTROL]" first yields "--backup". Without its '[' the word is
        // "--backup=CONTROL]", which the cut after '=' turns into "--backup=".
        words.insert(word.substr(0, bracket));
        word.erase(bracket, 1);
      }
      if (auto equals = word.find('='); equals != std::string::npos) word.resize(equals + 1);
      words.insert(word);
    }
  }
  return words;
}

// The words of the completion file's list of options.
std::set<std::string> completion_option_words() {
  std::string text = testing::read_file(completion_file());
  // The list is found by this exact text, so the script must keep the spelling and the single
  // quotes. The list may span lines, since its words are split at any white space.
  const std::string start = "local options='";
  std::size_t from = text.find(start);
  // An empty set does not match option_words, so a list that is not found fails the test instead
  // of going unnoticed.
  if (from == std::string::npos) return {};
  from += start.size();
  std::istringstream in(text.substr(from, text.find('\'', from) - from));
  std::set<std::string> words;
  for (std::string word; in >> word;) words.insert(word);
  return words;
}

// The parser's table is the reference for both, so a new option there fails this test until the
// completion script lists it too. Sets are compared, so order and repetition do not count.
TEST(completion, help_completion_and_parser_know_the_same_options) {
  EXPECT_EQ(help_option_words(), option_words());
  EXPECT_EQ(completion_option_words(), option_words());
}

// Asks the shell, so that bash is looked up in PATH as it will be when run_shell starts it.
bool have_bash() {
  return std::system("command -v bash >/dev/null 2>&1") == 0;
}

// Returns the standard output only; a command that wants its errors seen has to redirect them, as
// complete_in_bash does. A failing command marks the test as failed, but what it wrote is still
// returned.
std::string run_shell(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  // pclose waits for the command and gives its status. It must come after the output is read to
  // its end, or the command could be stopped while still writing.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  return output;
}

// Keeps empty parts: n separators give n + 1 parts, so "a\n\nb\n" becomes "a", "", "b" and "".
// complete_in_bash relies on this, because a case without replies is an empty line that must keep
// its place.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Completes the words after "korvant" as bash would when Tab is pressed on the last one:
// COMP_WORDS as bash splits the line (the default COMP_WORDBREAKS holds "="). Gives the
// sorted replies of each case in the directory `cwd`.
std::vector<std::vector<std::string>> complete_in_bash(const std::vector<args>& cases,
                                                       const std::string& script,
                                                       const std::string& cwd) {
  // COMP_CWORD is the index of the word being completed: with korvant at index 0, the last of $#
  // words has index $#. COMPREPLY is emptied so that nothing is left from the case before.
  // "${COMPREPLY[*]}" joins with the first character of IFS, so a case prints one line such as
  // a.ato|sub, and a reply must hold neither '|' nor a line break.
  std::string text = ". '" + completion_file() + "' || exit 1\n" +
                     "complete_words() {\n"
                     "  COMP_WORDS=(korvant \"$@\"); COMP_CWORD=$#; COMPREPLY=()\n"
                     "  _korvant; local IFS='|'; printf '%s\\n' \"${COMPREPLY[*]}\"\n"
                     "}\n";
  for (const args& words : cases) {
    text += "complete_words";
    // The quotes let an empty word reach bash, which stands for Tab pressed after a space. A word
    // must not hold a single quote itself.
    for (const std::string& w : words) text += " '" + w + "'";
    text += "\n";
  }
  testing::write_file(script, text);
  // The user's start-up files are kept out, as they could change the completion or print
  // something. 2>&1 puts the errors of bash among the replies, where they upset the comparison.
  // The script's path must be absolute because of the cd.
  std::string output =
      run_shell("cd '" + cwd + "' && BASH_ENV= bash --norc --noprofile '" + script + "' 2>&1");
  std::vector<std::vector<std::string>> replies;
  for (const std::string& line : split(output, '\n')) {
    // split would turn an empty line into one empty reply, but a case without replies has to give
    // an empty list.
    std::vector<std::string> words = line.empty() ? std::vector<std::string>{} : split(line, '|');
    // Sorted by byte value: '-' comes before capitals, and capitals before small letters. The
    // expected replies of a case have to be written in that order.
    std::sort(words.begin(), words.end());
    // The newline that ends the output adds one more empty entry after the last case.
    replies.push_back(words);
  }
  return replies;
}

TEST(completion, completes_options_their_values_and_file_names_in_bash) {
  if (!have_bash()) GTEST_SKIP() << "bash is not installed";
  testing::temp_dir dir;
  // A directory of its own, so that cases.sh, which is written beside it, is not offered as a file
  // name.
  const std::string cwd = dir / "work";
  ASSERT_TRUE(std::filesystem::create_directory(cwd));
  ASSERT_TRUE(std::filesystem::create_directory(cwd + "/sub"));
  // One name in capitals to check that the ending counts in either case, one that is no message
  // file, and one that looks like an option.
  for (const char* name : {"a.ato", "B.ATO", "notes.txt", "-x.ato"}) {
    testing::write_file(cwd + "/" + name, "");
  }
  struct {
    args words;
    // A reply replaces only the last word as bash split it: after "--thread-order", "=", "o" that
    // is the bare "oldest", but for the unsplit "--thread-order=n" it is the whole
    // "--thread-order=newest". "-S1M" and "-onew" already hold their value, so the word after them
    // is an input file.
    args replies;
  } cases[] = {
      {{"--th"}, {"--thread-order="}},
      {{"--pa"}, {"--parallel="}},
      {{"--q"}, {"--quiet"}},
      {{"a.ato", "--c"}, {"--check"}},
      // "--thread-order=" as bash splits it, and as a shell without "=" in COMP_WORDBREAKS
      // leaves it.
      {{"--thread-order", "="}, {"first", "newest", "oldest"}},
      {{"--thread-order", "=", "o"}, {"oldest"}},
      {{"--thread-order="},
       {"--thread-order=first", "--thread-order=newest", "--thread-order=oldest"}},
      {{"--thread-order=n"}, {"--thread-order=newest"}},
      {{"--thr", "=", "f"}, {"first"}},
      {{"--thread-order", ""}, {"first", "newest", "oldest"}},
      {{"--parallel", "="}, {}},
      // -S takes a size: the next word is no file.
      {{"-S", ""}, {}},
      {{"-qS", ""}, {}},
      {{"--buffer-size", ""}, {}},
      {{"-S1M", ""}, {"-x.ato", "B.ATO", "a.ato", "sub"}},
      // Message files and directories first, any file when none matches.
      {{""}, {"-x.ato", "B.ATO", "a.ato", "sub"}},
      {{"a.ato", ""}, {"-x.ato", "B.ATO", "a.ato", "sub"}},
      {{"n"}, {"notes.txt"}},
      {{"-c", "--", "-"}, {"-x.ato"}},
      // The output file may be any file.
      {{"-o", ""}, {"-x.ato", "B.ATO", "a.ato", "notes.txt", "sub"}},
      {{"-qo", ""}, {"-x.ato", "B.ATO", "a.ato", "notes.txt", "sub"}},
      {{"--output", "=", "n"}, {"notes.txt"}},
      {{"-onew", ""}, {"-x.ato", "B.ATO", "a.ato", "sub"}},
      {{"-o", "--", ""}, {"-x.ato", "B.ATO", "a.ato", "sub"}},
  };
  std::vector<args> words;
  for (auto& c : cases) words.push_back(c.words);
  // Kept out of the table because its replies are checked against option_words. Being last, it has
  // the index std::size(cases). "-x.ato" must not be among its replies, though it is offered after
  // "--".
  words.push_back({"-"});
  std::vector<std::vector<std::string>> replies = complete_in_bash(words, dir / "cases.sh", cwd);
  // There may be one entry more than cases because of the final newline. ASSERT ends the test when
  // bash gave too few, before the loops index past the end.
  ASSERT_GE(replies.size(), words.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(replies[i], cases[i].replies) << shown(cases[i].words);
  }
  std::set<std::string> all(replies[std::size(cases)].begin(), replies[std::size(cases)].end());
  EXPECT_EQ(all, option_words()) << "completing '-'";
  // What the completion offers for --thread-order, the parser takes.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The row is found by its words and not by a fixed index, so rows can be added or moved.
    if (cases[i].words != args{"--thread-order", "="}) continue;
    // Uses what bash really replied, so a value that the script spells differently from the parser
    // shows up here as a usage error.
    for (const std::string& order : replies[i]) {
      EXPECT_STREQ(mode_name(parse({"--thread-order=" + order, "a"}).mode), "sort_in_place")
          << order;
    }
  }
}

}  // namespace
}  // namespace korvant
