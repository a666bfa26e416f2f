#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/sort_settings.h"

namespace korvant {

// What a command line asks run control to do.
enum class run_mode {
  sort_in_place,   // sort each file under its own name, keeping the original as .bak
  sort_to_output,  // -o: sort the one input into `output`; the input stays as it is
  check,           // -c: say whether each file is in order; change nothing
  list,            // -l: list the threads of each file on standard output; change nothing
  help,            // -h, --help: the help text, exit status 0
  version,         // --version: the version line, exit status 0
  usage_error,     // `error_lines` say what is wrong: exit status 2, nothing touched
  no_file_named,   // no file, or an empty name among them: the missing-name screen, exit status 2
};

// How a sort in place keeps the original, as GNU cp, mv and install spell it (--backup).
enum class backup_control {
  simple,    // under the backup name (base + ".bak"), which must not exist yet: the default
  numbered,  // under a name of its own: NAME.~001~, NAME.~002~, ...
  existing,  // numbered where the file has numbered backups already, else simple
  none,      // no backup: the sorted file replaces the original once it is durable
};

// A command line as run control needs it. Fields other than `mode` mean something only in
// the modes their comments name; the options are filled in whenever the parse got past them.
struct command_line {
  run_mode mode = run_mode::no_file_named;
  // The inputs in the order given (every sort, check and list mode); "-", standard input,
  // stands only in sort_to_output.
  std::vector<std::string> files;
  std::string output;  // sort_to_output: the new file's name, "-" for standard output
  // --thread-order, -S and --parallel (else default_workers()); the rest as the defaults say.
  sort_settings settings;
  bool quiet = false;  // -q: no screen
  // sort_in_place: --backup (VERSION_CONTROL for a --backup without a value) and --suffix,
  // the simple backup's suffix in place of ".bak".
  backup_control backup = backup_control::simple;
  std::string backup_suffix = ".bak";
  // usage_error: the lines for standard error, without line ends, the last one "Try
  // 'korvant --help'.".
  std::vector<std::string> error_lines;
};

// Reads argv[1] to argv[argc - 1] the way GNU getopt_long reads them, whatever
// POSIXLY_CORRECT says: options anywhere before "--", in clusters (-qc), with their values
// attached (-oFILE, --output=FILE) or as the next argument, long options abbreviated to any
// unambiguous prefix. Options are taken left to right; the first one that is wrong, or a
// -h/--help or --version, decides the result and the rest is not looked at. -c, -l and -o
// exclude each other (a usage error). Checks on the files come after the options: an empty
// name or none at all is no_file_named, then -o needs exactly one input, then "-" needs -o,
// -c or -l. A --backup without a value reads VERSION_CONTROL from the environment.
// Prints nothing and never exits. Uses getopt_long's global state, so it must not run on two
// threads at once; it may run any number of times.
command_line parse_command_line(int argc, char* const* argv);

// The CPUs this process may run on, at least 1 and at most max_workers.
unsigned default_workers();

// The groups of options in the help text, in the order it shows them.
enum class option_group { modes, ordering, output, performance, other };

// One option as the parser knows it, for the help text and the tests.
struct option_description {
  char short_name;              // '\0' when the option has only a long name
  const char* long_name;        // without the leading "--"
  const char* value_name;       // "FILE", "N", ...; nullptr for an option that takes no value
  option_group group;           // where the help text shows it
  const char* explanation;      // the help text's words for it, on one line or several
  bool value_optional = false;  // the value may be left out, and is given only after "="
};

// Every option the parser accepts, in the order the help text shows them.
std::span<const option_description> command_line_options();

// The --help text as GNU tools lay it out, without line ends: the usage line, what the
// program does, the options by group, the name rule and the exit statuses. No line is wider
// than 79 columns.
std::vector<std::string> help_lines();

// The --version text as GNU tools lay it out, without line ends: the name and version of
// this build, the copyright and the licence.
std::vector<std::string> version_lines();

}  // namespace korvant
