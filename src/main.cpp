// korvant: sorts each message file named on the command line in turn, through run control.

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/program_arguments.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "platform/unique_fd.h"
#include "run/build_tuning.h"
#include "run/close_down.h"
#include "run/command_line.h"
#include "run/file_run.h"
#include "run/run_texts.h"
#include "screen/console.h"

namespace korvant {
namespace {

// -c, -l and -o - give standard output the data that its reader asked for, and nothing else.
bool results_on_standard_output(const command_line& command) {
  return command.mode == run_mode::check || command.mode == run_mode::list ||
         (command.mode == run_mode::sort_to_output && command.output == "-");
}

// A pager or a pipe on standard output must find nothing but the data, on standard error
// nothing but an abort's lines (GNU sort writes nothing else either).
bool shows_screen(const command_line& command) {
  return !command.quiet && !results_on_standard_output(command);
}

int write_text(int fd, const std::string& text) {
  return write_all(fd, text.data(), text.size());
}

// Standard output did not take what was written to it: said as coreutils' close_stdout says it.
int output_failed(int error, int status) {
  write_text(standard_error, write_error_line(error));
  return status;
}

// Each file in turn, each through its own run and close-down; a signal, or standard output
// that takes no more, stops the loop.
int run_files(const command_line& command, const build_tuning& tuning, glyph_set glyphs) {
  const console::mode mode =
      shows_screen(command) ? console::mode_for(standard_output) : console::mode::silent;
  console screen(mode, standard_output, glyphs);
  // Where the screen is not live, an abort's lines go to standard error as well, so that a
  // redirected run still says why it stopped; not onto the terminal that shows the
  // transcript already, which would show them twice.
  const bool echo_aborts =
      mode == console::mode::silent ||
      (mode == console::mode::transcript && !same_terminal(standard_output, standard_error));
  int status = status_done;
  // -o sorts all its inputs together, in one run; every other mode runs once per file.
  const std::size_t runs = command.mode == run_mode::sort_to_output ? 1 : command.files.size();
  for (std::size_t at = 0; at < runs; ++at) {
    const std::string& file = command.files[at];
    file_run run(screen, command);
    run.bar_delay = tuning.bar_delay;
    run.echo_aborts = echo_aborts;
    run.screen_fd = shows_screen(command) ? standard_output : -1;
    if (shows_screen(command)) {
      screen.begin();
      show_banner(screen);
    }
    int file_status = run_file(run, file);
    close_down(run);
    screen.end();
    // The reader of standard output has gone (`| head`) and has what it wanted. A GNU tool
    // at the head of such a pipe is killed by SIGPIPE; this one ignores SIGPIPE during the
    // run (catch_interrupts), so that close-down comes first, and then dies of it all the
    // same rather than exit with 141: the shell then says nothing and shows 141, as for cat
    // or sort, and a parent that waits sees a process ended by the signal, as it expects.
    if (run.output_error == EPIPE) end_by_broken_pipe();
    // A signal that came while the run could not look (blocked in a system call) still
    // counts; one that came after the new file was in place does not undo the run, but no
    // later file is started. The process then ends by that signal, as GNU tools do.
    if (int signal = interrupt_received(); signal != 0) end_by_signal(signal);
    // A check that could not look at one file answers so, whatever the others gave.
    status = std::max(status, file_status);
    // What the next files would give goes to the same output: it would fail as well.
    if (run.output_error != 0) return status;
  }
  if (results_on_standard_output(command)) {
    if (int error = close_standard_output(); error != 0) {
      return output_failed(error, failure_status(command));
    }
  }
  return status;
}

std::string as_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// --help and --version: plain text on standard output, checked to its close.
int write_information(const std::vector<std::string>& lines) {
  int error = write_text(standard_output, as_lines(lines));
  if (error == 0) error = close_standard_output();
  return error == 0 ? status_done : output_failed(error, status_aborted);
}

int show_missing_name_screen(glyph_set glyphs) {
  console screen(console::mode_for(standard_output), standard_output, glyphs);
  screen.begin();
  show_banner(screen);
  show_missing_name(screen);
  screen.end();
  return status_usage;
}

}  // namespace
}  // namespace korvant

int main(int argc, char** argv) {
  using namespace korvant;
  std::array<bool, 3> closed{};
  const bool streams_filled = fill_closed_standard_streams(closed);
  adopt_user_locale();
  const glyph_set glyphs = locale_charset_is_utf8() ? glyph_set::utf8 : glyph_set::ascii;
  std::vector<std::string> arguments = program_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  command_line command = parse_command_line(argc, pointers.data());
  // A closed stream that could not be given the null device: whatever the run wrote or
  // opened could land there, so nothing runs, and there may be nowhere to say so.
  if (!streams_filled) return failure_status(command);
  // Messages read from, or sorted into, a closed stream would be lost without a word: a
  // closed standard input among merged captures, or checked or listed, would read as empty.
  const bool reads_input = std::ranges::find(command.files, "-") != command.files.end();
  const bool reads_files = command.mode == run_mode::sort_to_output ||
                           command.mode == run_mode::check || command.mode == run_mode::list;
  // -c -q answers with its exit status alone.
  const bool writes_results = command.mode == run_mode::list ||
                              (command.mode == run_mode::check && !command.quiet) ||
                              (command.mode == run_mode::sort_to_output && command.output == "-");
  if (reads_files &&
      ((writes_results && closed[standard_output]) || (reads_input && closed[standard_input]))) {
    write_text(standard_error, stream_closed());
    return failure_status(command);
  }
  switch (command.mode) {
    case run_mode::help:
      return write_information(help_lines());
    case run_mode::version:
      return write_information(version_lines());
    case run_mode::usage_error:
      write_text(standard_error, as_lines(command.error_lines));
      return status_usage;
    case run_mode::no_file_named:
      return show_missing_name_screen(glyphs);
    default: {
      const build_tuning tuning = tuning_of_this_build();
      command.settings.scan_chunk_bytes = tuning.scan_chunk_bytes;
      command.settings.copy_task_bytes = tuning.copy_task_bytes;
      catch_interrupts();
      return run_files(command, tuning, glyphs);
    }
  }
}
