#include "run/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpus.h"
#include "run/program_version.h"
#include "run/quoting.h"

namespace korvant {
namespace {

// What getopt_long returns for each option: the letter of the short ones, numbers past
// every character for the options that have only a long name.
enum option_id : int {
  output_id = 'o',
  check_id = 'c',
  list_id = 'l',
  quiet_id = 'q',
  unique_id = 'u',
  buffer_size_id = 'S',
  help_id = 'h',
  thread_order_id = 256,
  parallel_id,
  version_id,
  backup_id,
  suffix_id,
};

struct known_option {
  option_id id;
  option_description description;
};

constexpr known_option known_options[] = {
    {check_id,
     {'c', "check", nullptr, option_group::modes,
      "only tell whether each FILE is in order (status 0) or not (1)"}},
    {list_id,
     {'l', "list", nullptr, option_group::modes,
      "only list the threads on standard output, one line each: number, messages, oldest and "
      "newest date, subject; with several FILEs, each line begins with its file's name"}},
    {thread_order_id,
     {'\0', "thread-order", "WHEN", option_group::ordering,
      "put the threads in the order of their first messages (WHEN is first, the default), of "
      "their oldest or of their newest dates (oldest, newest)"}},
    {output_id,
     {'o', "output", "FILE", option_group::output,
      "write the sorted messages to FILE (standard output for -) and leave the inputs as "
      "they are; several FILEs are merged: their messages sorted together, each one's text "
      "before its first message at the top"}},
    {backup_id,
     {'\0', "backup", "CONTROL", option_group::output,
      "in place, keep the original as CONTROL says: simple (never), as the .bak backup, the "
      "default; numbered (t), as NAME.~001~, NAME.~002~...; existing (nil), numbered if the "
      "file has numbered backups, else simple; none (off), no backup at all. Without CONTROL, "
      "VERSION_CONTROL says, else existing",
      true}},
    {unique_id,
     {'u', "unique", nullptr, option_group::output,
      "leave out every message that is, as written, an exact copy of one kept before it "
      "(captures that overlap, whatever their line ends), and say how many"}},
    {suffix_id,
     {'\0', "suffix", "SUFFIX", option_group::output,
      "the simple backup's suffix in place of .bak"}},
    {quiet_id,
     {'q', "quiet", nullptr, option_group::output,
      "show no screen, and with -c no line: the exit status answers; an abort is still told "
      "on standard error"}},
    {buffer_size_id,
     {'S', "buffer-size", "SIZE", option_group::performance,
      "hold at most SIZE of message records in memory (default 80M) and the rest in work "
      "files; SIZE as sort -S reads it"}},
    {parallel_id,
     {'\0', "parallel", "N", option_group::performance,
      "work with N threads (default: one per usable CPU)"}},
    {help_id, {'h', "help", nullptr, option_group::other, "display this help and exit"}},
    {version_id,
     {'\0', "version", nullptr, option_group::other, "output version information and exit"}},
};

struct group_heading {
  option_group group;
  const char* heading;
};

constexpr group_heading group_headings[] = {
    {option_group::modes, "Modes (by default each FILE is sorted in place):"},
    {option_group::ordering, "Ordering:"},
    {option_group::output, "Output (-c, -l and -o exclude each other):"},
    {option_group::performance, "Performance (the result never depends on these):"},
    {option_group::other, "Other:"},
};

constexpr std::string_view try_help = "Try 'korvant --help'.";

struct thread_order_name {
  std::string_view name;
  thread_order order;
};

constexpr thread_order_name thread_order_names[] = {
    {"first", thread_order::first},
    {"oldest", thread_order::oldest},
    {"newest", thread_order::newest},
};

// The leading "-" makes getopt_long hand over every file as it meets it (code 1) instead of
// permuting argv, which POSIXLY_CORRECT would turn off; the ":" after it makes getopt_long
// silent and tell a missing value (':') from an unknown option ('?').
std::string short_options() {
  std::string text = "-:";
  for (const known_option& o : known_options) {
    if (o.description.short_name == '\0') continue;
    text += o.description.short_name;
    if (o.description.value_name != nullptr) text += ':';
  }
  return text;
}

std::vector<::option> long_options() {
  std::vector<::option> table;
  for (const known_option& o : known_options) {
    int has_arg = o.description.value_name == nullptr ? no_argument
                  : o.description.value_optional      ? optional_argument
                                                      : required_argument;
    table.push_back({o.description.long_name, has_arg, nullptr, o.id});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  return table;
}

const known_option& option_with_id(int id) {
  return *std::find_if(std::begin(known_options), std::end(known_options),
                       [id](const known_option& o) { return o.id == id; });
}

command_line usage_error(std::string text) {
  command_line line;
  line.mode = run_mode::usage_error;
  line.error_lines = {"korvant: " + std::move(text), std::string(try_help)};
  return line;
}

// A value as the user typed it, in quotes; one with control bytes as coreutils quotes it.
std::string quoted(std::string_view text) {
  return needs_quoting(text) ? quoted_name(text) : "'" + std::string(text) + "'";
}

// The option as the user typed it: the long name up to its "=", or the letter.
std::string typed_option(std::string_view element, int letter) {
  if (element.starts_with("--")) return std::string(element.substr(0, element.find('=')));
  return std::string{'-', static_cast<char>(letter)};
}

std::string missing_value_text(const known_option& o) {
  std::string_view value = o.description.value_name;
  if (value == "FILE") return "a file";
  if (value == "N") return "a number";
  if (value == "SIZE") return "a size";
  if (value == "SUFFIX") return "a suffix";
  return "first, oldest or newest";
}

// A positive decimal number; larger than max_workers means max_workers. Digits only: no
// sign, no blank, no other base.
std::optional<unsigned> parse_workers(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), max_workers + 1);
  }
  if (value == 0) return std::nullopt;
  return std::min(value, max_workers);
}

// A size as GNU sort reads -S: decimal digits, then a unit: none for KiB, "b" for bytes, "K",
// "M", "G" or "T" (either case) for KiB to TiB. At least one byte; a size past what memory
// can address means no limit at all.
std::optional<std::size_t> parse_buffer_size(std::string_view text) {
  constexpr std::size_t most = std::numeric_limits<std::size_t>::max();
  std::size_t digits = 0;
  std::size_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    const std::size_t digit = static_cast<std::size_t>(text[digits] - '0');
    value = value > (most - digit) / 10 ? most : value * 10 + digit;
    ++digits;
  }
  if (digits == 0 || text.size() > digits + 1) return std::nullopt;
  static constexpr std::string_view units = "bkmgt";
  std::size_t unit = 1;  // KiB
  if (digits < text.size()) {
    char letter = text[digits];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    unit = units.find(letter);
    if (unit == std::string_view::npos || text[digits] == 'B') return std::nullopt;
  }
  for (std::size_t i = 0; i < unit; ++i) value = value > most / 1024 ? most : value * 1024;
  if (value == 0) return std::nullopt;
  return value;
}

struct backup_control_name {
  std::string_view name;
  backup_control control;
};

// In the order GNU's tools list them, each value's two names together.
constexpr backup_control_name backup_control_names[] = {
    {"none", backup_control::none},         {"off", backup_control::none},
    {"simple", backup_control::simple},     {"never", backup_control::simple},
    {"existing", backup_control::existing}, {"nil", backup_control::existing},
    {"numbered", backup_control::numbered}, {"t", backup_control::numbered},
};

// A backup control as GNU's argmatch reads it: a name, or any start of names that all mean
// the same; `ambiguous` tells a start shared by different ones from no match at all.
std::optional<backup_control> parse_backup_control(std::string_view text, bool& ambiguous) {
  ambiguous = false;
  std::optional<backup_control> found;
  for (const backup_control_name& b : backup_control_names) {
    if (b.name == text) return b.control;
    if (text.empty() || !b.name.starts_with(text)) continue;
    if (found && *found != b.control) ambiguous = true;
    found = b.control;
  }
  if (ambiguous) return std::nullopt;
  return found;
}

// What GNU's tools say of a backup control they cannot take, `what` naming where it came from.
command_line backup_control_error(std::string_view text, std::string_view what, bool ambiguous) {
  command_line line = usage_error(std::string(ambiguous ? "ambiguous" : "invalid") + " argument " +
                                  quoted(text) + " for " + quoted(what));
  line.error_lines.insert(line.error_lines.end() - 1,
                          {"Valid arguments are:", "  - 'none', 'off'", "  - 'simple', 'never'",
                           "  - 'existing', 'nil'", "  - 'numbered', 't'"});
  return line;
}

std::optional<thread_order> parse_thread_order(std::string_view text) {
  for (const thread_order_name& t : thread_order_names) {
    if (t.name == text) return t.order;
  }
  return std::nullopt;
}

}  // namespace

command_line parse_command_line(int argc, char* const* argv) {
  command_line line;
  line.settings.workers = default_workers();
  const std::string shorts = short_options();
  const std::vector<::option> longs = long_options();
  char mode_letter = '\0';  // 'c', 'l' or 'o' once one of them is given
  bool output_given = false;

  // Every text is korvant's own: the ":" at the start of `shorts` tells glibc's getopt_long to
  // print none, and opterr tells the others (mingw-w64's) as well.
  ::opterr = 0;
  ::optind = 0;  // 0, not 1: glibc then starts over, even inside a cluster left half read
  for (;;) {
    // Without permutation, the element getopt_long is about to read is argv[optind] (glibc
    // moves optind from 0 to 1 on its first call); inside a cluster it stays there.
    const int at = std::max(::optind, 1);
    const int code = ::getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
    if (code == -1) break;
    const std::string_view element = argv[at];
    const bool typed_long = element.starts_with("--");

    if (code == '?') {
      // An unknown letter, an unknown long name, or a value given to an option without one.
      if (::optopt == 0) return usage_error("unknown option " + quoted(element));
      const std::string option = quoted(typed_option(element, ::optopt));
      if (!typed_long) return usage_error("unknown option " + option);
      return usage_error("option " + option + " takes no value");
    }
    if (code == ':') {
      const known_option& o = option_with_id(::optopt);
      // BSD's getopt_long (mingw-w64's) says ':' for a value given to an option without one.
      if (o.description.value_name == nullptr) {
        return usage_error("option " + quoted(typed_option(element, ::optopt)) + " takes no value");
      }
      return usage_error("option " + quoted(typed_option(element, o.description.short_name)) +
                         " needs " + missing_value_text(o));
    }
    if (code == 1) {
      line.files.emplace_back(::optarg);
      continue;
    }

    switch (code) {
      case output_id:
        if (*::optarg == '\0') {
          return usage_error("option " + quoted(typed_option(element, 'o')) + " needs a file");
        }
        if (output_given) return usage_error("only one -o may be given");
        output_given = true;
        line.output = ::optarg;
        [[fallthrough]];
      case check_id:
      case list_id:
        if (mode_letter != '\0' && mode_letter != code) {
          return usage_error("-c, -l and -o exclude each other");
        }
        mode_letter = static_cast<char>(code);
        break;
      case thread_order_id:
        if (auto order = parse_thread_order(::optarg)) {
          line.settings.order = *order;
          break;
        }
        return usage_error("--thread-order is first, oldest or newest, not " + quoted(::optarg));
      case parallel_id:
        if (auto workers = parse_workers(::optarg)) {
          line.settings.workers = *workers;
          break;
        }
        return usage_error("--parallel needs a positive number, not " + quoted(::optarg));
      case buffer_size_id:
        if (auto size = parse_buffer_size(::optarg)) {
          line.settings.memory_budget = *size;
          break;
        }
        return usage_error("-S needs a size such as 512K, 64M or 1G, not " + quoted(::optarg));
      case backup_id: {
        // A --backup without a value follows VERSION_CONTROL, as GNU cp does, else "existing".
        const char* control = ::optarg;
        std::string_view from = "--backup";
        if (control == nullptr) {
          control = std::getenv("VERSION_CONTROL");
          from = "VERSION_CONTROL";
          if (control == nullptr || *control == '\0') control = "existing";
        }
        bool ambiguous = false;
        if (auto backup = parse_backup_control(control, ambiguous)) {
          line.backup = *backup;
          break;
        }
        return backup_control_error(control, from, ambiguous);
      }
      case suffix_id:
        if (*::optarg != '\0' && std::string_view(::optarg).find('/') == std::string_view::npos) {
          line.backup_suffix = ::optarg;
          break;
        }
        return usage_error("--suffix needs a suffix without '/', not " + quoted(::optarg));
      case quiet_id:
        line.quiet = true;
        break;
      case unique_id:
        line.settings.unique = true;
        break;
      case help_id:
        line.mode = run_mode::help;
        return line;
      case version_id:
        line.mode = run_mode::version;
        return line;
    }
  }
  for (int i = ::optind; i < argc; ++i) line.files.emplace_back(argv[i]);  // after "--"

  auto empty = [](const std::string& name) { return name.empty(); };
  if (line.files.empty() || std::any_of(line.files.begin(), line.files.end(), empty)) {
    line.mode = run_mode::no_file_named;
    return line;
  }
  auto standard_input = [](const std::string& name) { return name == "-"; };
  if (std::count_if(line.files.begin(), line.files.end(), standard_input) > 1) {
    return usage_error("standard input can be read only once");
  }
  if (mode_letter == '\0' && std::any_of(line.files.begin(), line.files.end(), standard_input)) {
    return usage_error("standard input needs -o");
  }
  line.mode = output_given         ? run_mode::sort_to_output
              : mode_letter == 'c' ? run_mode::check
              : mode_letter == 'l' ? run_mode::list
                                   : run_mode::sort_in_place;
  return line;
}

unsigned default_workers() {
  return std::min(usable_cpus(), max_workers);
}

std::span<const option_description> command_line_options() {
  static const std::vector<option_description> descriptions = [] {
    std::vector<option_description> all;
    for (const known_option& o : known_options) all.push_back(o.description);
    return all;
  }();
  return descriptions;
}

namespace {
constexpr std::size_t help_width = 79;
// Where the explanations of the options start, as in coreutils' help texts.
constexpr std::size_t explanation_column = 27;

// `words` wrapped to the help text's width, the first line after `first`, the later ones
// after `indent` blanks.
void add_wrapped(std::vector<std::string>& lines, std::string first, std::string_view words,
                 std::size_t indent) {
  std::string line = std::move(first);
  bool line_has_words = false;
  while (!words.empty()) {
    const std::size_t end = std::min(words.find(' '), words.size());
    const std::string_view word = words.substr(0, end);
    words.remove_prefix(std::min(end + 1, words.size()));
    if (line_has_words && line.size() + 1 + word.size() > help_width) {
      lines.push_back(line);
      line.assign(indent, ' ');
      line_has_words = false;
    }
    if (line_has_words) line += ' ';
    line += word;
    line_has_words = true;
  }
  lines.push_back(line);
}

// "  -o, --output=FILE", padded to the explanation column (or followed by two blanks where
// it reaches past it).
std::string option_column(const option_description& o) {
  std::string left = o.short_name != '\0' ? std::string{' ', ' ', '-', o.short_name, ','} : "     ";
  left += std::string(" --") + o.long_name;
  if (o.value_name != nullptr) {
    left +=
        o.value_optional ? std::string("[=") + o.value_name + "]" : std::string("=") + o.value_name;
  }
  left.resize(std::max(left.size() + 2, explanation_column), ' ');
  return left;
}
}  // namespace

std::vector<std::string> help_lines() {
  std::vector<std::string> lines = {"Usage: korvant [OPTION]... FILE..."};
  add_wrapped(lines, "",
              "Sort each forum message capture FILE so that its discussion threads stand "
              "together, each in date order, keeping the original as a backup.",
              0);
  for (const group_heading& g : group_headings) {
    lines.push_back("");
    lines.push_back(g.heading);
    for (const option_description& o : command_line_options()) {
      if (o.group == g.group) {
        add_wrapped(lines, option_column(o), o.explanation, explanation_column);
      }
    }
  }
  lines.push_back("");
  add_wrapped(lines, "",
              "A FILE with an extension that names a regular file is the message file itself "
              "(CLIPS.HLP, FORUM.ATO); any other FILE names the base name (up to its last "
              "dot) with the extension .ato in any case of its letters. The original is kept "
              "as the base name + .bak for a .ato file, as the whole name + .bak for any "
              "other, and a run is refused while that backup exists. A FILE of - is standard "
              "input, for -o, -c and -l.",
              0);
  lines.insert(lines.end(),
               {
                   "",
                   "Exit status:",
                   " 0      if every FILE was sorted (with -c: if every FILE is in order),",
                   " 1      if a run failed (with -c: if a FILE is not in order),",
                   " 2      if the command line is wrong or names no file (with -c: also if",
                   "        a FILE could not be checked),",
                   " 128+N  if interrupted by signal N.",
                   "",
                   "Full documentation: man korvant",
               });
  return lines;
}

std::vector<std::string> version_lines() {
  return {
      std::string(program_name) + " " + program_version,
      "Copyright (C) 2026 the korvant developers.",
      "License MIT: <https://spdx.org/licenses/MIT.html>.",
      "This is free software: you are free to change and redistribute it.",
      "There is NO WARRANTY, to the extent permitted by law.",
  };
}

}  // namespace korvant
