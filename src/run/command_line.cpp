#include "run/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cpus.h"

namespace korvant {
namespace {

// What getopt_long returns for each option: the letter of the short ones, numbers past
// every character for the options that have only a long name.
enum option_id : int {
  output_id = 'o',
  check_id = 'c',
  list_id = 'l',
  quiet_id = 'q',
  buffer_size_id = 'S',
  help_id = 'h',
  thread_order_id = 256,
  parallel_id,
  version_id,
};

struct known_option {
  option_id id;
  option_description description;
};

constexpr known_option known_options[] = {
    {output_id, {'o', "output", "FILE", "write the sorted file to FILE (-: standard output)"}},
    {check_id, {'c', "check", nullptr, "only report whether each file is in order"}},
    {list_id, {'l', "list", nullptr, "only list the threads on standard output"}},
    {thread_order_id,
     {'\0', "thread-order", "first|oldest|newest",
      "threads by first message (default), oldest or newest date"}},
    {parallel_id, {'\0', "parallel", "N", "work with N threads (default: one per usable CPU)"}},
    {buffer_size_id,
     {'S', "buffer-size", "SIZE", "hold SIZE of records in memory, spill the rest (80M)"}},
    {quiet_id, {'q', "quiet", nullptr, "show no screen"}},
    {help_id, {'h', "help", nullptr, "show this help"}},
    {version_id, {'\0', "version", nullptr, "show the version"}},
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
    int has_arg = o.description.value_name != nullptr ? required_argument : no_argument;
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

std::string quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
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
      case quiet_id:
        line.quiet = true;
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
  if (output_given && line.files.size() != 1) return usage_error("-o takes exactly one file");
  auto standard_input = [](const std::string& name) { return name == "-"; };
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

std::vector<std::string> help_lines() {
  std::vector<std::string> lines = {
      "Correct Usage: KORVANT Filename [Where Filename is the Name of the",
      "               File to be Sorted.  Be Sure to Include the Path if",
      "               the File is Not in the Current Directory].",
      "           or: korvant [OPTION]... FILE...",
      "",
  };
  // The explanations start in one column; an option too wide for it is followed by its
  // explanation after two blanks where the line still fits, else on a line of its own.
  constexpr std::size_t column = 22;
  constexpr std::size_t widest = 79;
  for (const option_description& o : command_line_options()) {
    std::string left =
        o.short_name != '\0' ? std::string{' ', ' ', '-', o.short_name, ','} : "     ";
    left += std::string(" --") + o.long_name;
    if (o.value_name != nullptr) left += std::string("=") + o.value_name;
    if (left.size() + 2 > column && left.size() + 2 + std::strlen(o.explanation) <= widest) {
      lines.push_back(left + "  " + o.explanation);
      continue;
    }
    if (left.size() + 2 > column) {
      lines.push_back(left);
      left.clear();
    }
    left.resize(column, ' ');
    lines.push_back(left + o.explanation);
  }
  lines.push_back("");
  lines.push_back("Exit status: 0 all sorted (or in order), 1 any aborted (or not in order),");
  lines.push_back("             2 usage error or no file named, 128+n stopped by signal n.");
  return lines;
}

}  // namespace korvant
