#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvant::testing {

// What a run of the real binary left on its outputs.
struct run_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal when the process was killed by one
  int signal = 0;   // the signal that killed the process, or 0 when it exited
};

struct run_options {
  std::string cwd;
  std::vector<std::string> env;  // NAME=value, added to a minimal environment
  // Called with the child's pid once it runs, for tests that signal it.
  std::function<void(int pid)> while_running;
  // Largest file the run may write, in bytes (0: no limit); SIGXFSZ is ignored, so a write
  // past it fails as on a full disk.
  unsigned long file_size_limit = 0;
  // Bytes the run reads on standard input (otherwise /dev/null).
  std::string input;
  // Most descriptors the run may have open at once (0: no limit).
  unsigned long open_files_limit = 0;
  // Run as the unprivileged user "nobody" when the tests run as root, so that permissions
  // take effect.
  bool as_nobody = false;
  // Most processes and threads the run may have (0: no limit). The run then has a user of
  // its own (uid and gid 65533, whose only process it is), so that nothing else counts
  // against the limit; only root can arrange that.
  unsigned long thread_limit = 0;
  // Run on a pseudo-terminal of `terminal_cols` by `terminal_rows` with TERM=xterm; `out`
  // then holds every byte that reached the terminal, standard error included.
  bool terminal = false;
  int terminal_rows = 25;
  int terminal_cols = 80;
  // Standard output goes to this file, opened for writing (such as /dev/full), instead of to
  // `out`.
  std::string output_file;
  // Standard output is a pipe whose reader has gone before the run starts.
  bool output_reader_gone = false;
  // Run the tests' build of korvant (korvant_tuned_binary()) instead of the shipped one.
  bool tuned = false;
  // Signals that the run starts with ignored, as nohup leaves SIGHUP; every other one is at
  // its default, whatever the test runner was started with.
  std::vector<int> ignored_signals;
};

// True when the tests run as root and can therefore run korvant as "nobody".
bool can_drop_privileges();

run_result run_korvant(const std::vector<std::string>& args, const run_options& options);

// Runs `program` with `args` as `options` say, one implementation per platform
// (posix_run_binary.cpp, windows_run_binary.cpp). Windows runs it with the options that it
// has: the directory, the environment, standard input and the output file; a test that asks
// for more skips there.
run_result spawn(const std::string& program, const std::vector<std::string>& args,
                 const run_options& options);

// The binaries under test: the shipped korvant, and the tests' build of it, which reads the
// tuning variables of support/environment_tuning.cpp.
std::string korvant_binary();
std::string korvant_tuned_binary();
std::string generator_binary();
std::string source_dir();

// Runs the generator of large message files with `args` (FILE last); throws on failure.
void generate(const std::vector<std::string>& args);

}  // namespace korvant::testing
