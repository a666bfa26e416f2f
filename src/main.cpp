// korvant: sorts each message file named on the command line in turn, through run control.

#include <array>
#include <string>
#include <vector>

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

bool shows_screen(const command_line& command) {
  return !command.quiet && command.mode != run_mode::check && command.mode != run_mode::list;
}

// The screen goes to standard output, or to standard error when the sorted file does.
int screen_fd(const command_line& command) {
  return command.mode == run_mode::sort_to_output && command.output == "-" ? standard_error
                                                                           : standard_output;
}

// Each file in turn, each through its own run and close-down; a signal stops the loop.
int run_files(const command_line& command, const build_tuning& tuning) {
  const int fd = screen_fd(command);
  console screen(shows_screen(command) ? console::mode_for(fd) : console::mode::silent, fd);
  int status = status_done;
  for (const std::string& file : command.files) {
    file_run run(screen, command);
    run.bar_delay = tuning.bar_delay;
    run.echo_aborts = !screen.is_live() && fd == standard_output;
    run.screen_fd = shows_screen(command) ? fd : -1;
    if (shows_screen(command)) {
      screen.begin();
      show_banner(screen);
    }
    int file_status = run_file(run, file);
    close_down(run);
    screen.end();
    // A signal that came while the run could not look (blocked in a system call) still
    // counts; one that came after the new file was in place does not undo the run, but no
    // later file is started. The process then ends by that signal, as GNU tools do.
    if (int signal = interrupt_received(); signal != 0) end_by_signal(signal);
    if (file_status != status_done) status = file_status;
  }
  return status;
}

int write_text(int fd, const std::string& text) {
  return write_all(fd, text.data(), text.size());
}

std::string as_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

int show_help_screen(run_mode mode) {
  console screen(console::mode_for(standard_output));
  screen.begin();
  show_banner(screen);
  if (mode == run_mode::help) {
    show_help(screen);
  } else {
    show_missing_name(screen);
  }
  screen.end();
  return mode == run_mode::help ? status_done : status_usage;
}

}  // namespace
}  // namespace korvant

int main(int argc, char** argv) {
  using namespace korvant;
  std::array<bool, 3> closed{};
  if (!fill_closed_standard_streams(closed)) return status_aborted;
  command_line command = parse_command_line(argc, argv);
  // Messages read from, or sorted into, a closed stream would be lost without a word.
  if (command.mode == run_mode::sort_to_output &&
      ((command.output == "-" && closed[standard_output]) ||
       (command.files.front() == "-" && closed[standard_input]))) {
    write_text(standard_error, stream_closed());
    return status_aborted;
  }
  switch (command.mode) {
    case run_mode::version:
      return write_text(standard_output, title_line()) == 0 ? status_done : status_aborted;
    case run_mode::usage_error:
      write_text(standard_error, as_lines(command.error_lines));
      return status_usage;
    case run_mode::help:
    case run_mode::no_file_named:
      return show_help_screen(command.mode);
    default: {
      const build_tuning tuning = tuning_of_this_build();
      command.settings.scan_chunk_bytes = tuning.scan_chunk_bytes;
      command.settings.copy_task_bytes = tuning.copy_task_bytes;
      catch_interrupts();
      return run_files(command, tuning);
    }
  }
}
