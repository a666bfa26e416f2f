/*
 * Runs a program in a forked child and gathers what it writes and how it ends. What needs memory
 * (the argument and environment arrays) and the pipes are made before the fork; the child then
 * sets up its descriptors, signals, limits, user and directory in that order and calls execve. The
 * parent reads both outputs to their end and waits for the child afterwards. A checked step that
 * fails in the child ends it with a status from 122 to 126, which reaches the caller as the run's
 * own status.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/run_binary.h"

namespace korvant::testing {

bool can_drop_privileges() {
  return ::geteuid() == 0;
}

namespace {
// The pointers lead into `strings` itself, which must therefore outlive the result and stay
// unchanged; execve finds the end of the list by the closing null.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void wait_for(int pid, run_result& result) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  // A run killed by SIGKILL (9) gets signal 9 and status 137.
  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.status = 128 + result.signal;
  }
}

}  // namespace

run_result spawn(const std::string& program, const std::vector<std::string>& args,
                 const run_options& options) {
  int out_pipe[2], err_pipe[2];
  // The copies that dup2 makes on 1 and 2 do not carry O_CLOEXEC and so survive execve, while the
  // originals close there.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int master = -1, slave = -1;
  if (options.terminal) {
    struct winsize size = {static_cast<unsigned short>(options.terminal_rows),
                           static_cast<unsigned short>(options.terminal_cols), 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // A UTF-8 locale, as the screens that the tests expect show "√"; a test may name another
  // with LC_ALL.
  std::vector<std::string> env{"PATH=/usr/bin:/bin", options.terminal ? "TERM=xterm" : "TERM=dumb",
                               "LANG=C.UTF-8"};
  env.insert(env.end(), options.env.begin(), options.env.end());
  auto c_argv = c_strings(argv);
  auto c_env = c_strings(env);
  // Standard input comes from an unlinked file, so a large input never blocks the parent.
  int input_fd = -1;
  if (!options.input.empty()) {
    char name[] = "/tmp/korvant-input-XXXXXX";
    input_fd = ::mkstemp(name);
    if (input_fd < 0) throw std::runtime_error("mkstemp failed");
    ::unlink(name);
    if (::write(input_fd, options.input.data(), options.input.size()) !=
        static_cast<ssize_t>(options.input.size())) {
      throw std::runtime_error("cannot write the input");
    }
    ::lseek(input_fd, 0, SEEK_SET);
  }
  int pid = ::fork();
  if (pid == 0) {
    // setsid comes first because TIOCSCTTY gives a terminal to a session leader that has none yet.
    if (options.terminal) {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
    } else {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
    }
    // Placed after the pipe or terminal is in position, so that this replaces descriptor 1 and
    // leaves standard error where it was.
    if (!options.output_file.empty()) {
      int out = ::open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0 || ::dup2(out, 1) < 0) ::_exit(122);
    }
    if (options.output_reader_gone) {
      // A write to this pipe raises SIGPIPE, or fails with EPIPE when `ignored_signals` names that
      // signal.
      int gone[2];
      if (::pipe(gone) != 0 || ::close(gone[0]) != 0 || ::dup2(gone[1], 1) < 0) ::_exit(122);
      ::close(gone[1]);
    }
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(input_fd >= 0 ? input_fd : null, 0);
    if (input_fd >= 0) ::close(input_fd);
    // A runner started in a shell's background job has SIGINT and SIGQUIT ignored, one
    // started by nohup SIGHUP, and a run inherits that.
    for (int signal = 1; signal < NSIG; ++signal) {
      if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
    }
    // Has to follow the reset above, which would undo it; an ignored signal stays ignored across
    // execve.
    for (int signal : options.ignored_signals) ::signal(signal, SIG_IGN);
    // SIGQUIT and SIGXCPU end a run with a core dump, which no test wants to find.
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (options.file_size_limit != 0) {
      struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      ::signal(SIGXFSZ, SIG_IGN);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(124);
    }
    // Descriptors that the test runner left open must not count against the run's limit.
    ::close_range(3, ~0U, 0);
    if (options.open_files_limit != 0) {
      struct rlimit limit = {options.open_files_limit, options.open_files_limit};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(124);
    }
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (options.as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(123);
    if (options.thread_limit != 0) {
      struct rlimit limit = {options.thread_limit, options.thread_limit};
      if (::setrlimit(RLIMIT_NPROC, &limit) != 0 || ::setgid(65533) != 0 || ::setuid(65533) != 0) {
        ::_exit(123);
      }
    }
    // From here on a relative `program` is looked up in the new directory, and the run's user,
    // already changed, needs access to it.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(125);
    ::execve(program.c_str(), c_argv.data(), c_env.data());
    ::_exit(126);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Like the write ends above, the child has its own copy. A write end left open here would keep
  // the reads below from ever seeing the end.
  if (input_fd >= 0) ::close(input_fd);
  if (options.terminal) {
    ::close(slave);
    ::close(out_pipe[0]);
    out_pipe[0] = master;  // the terminal's output takes the place of standard output
  }
  // Runs before the first read, possibly before execve: a child that writes more than a pipe holds
  // stands still until this returns.
  if (options.while_running) options.while_running(pid);
  run_result result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    ::poll(fds, 2, -1);
    for (int i = 0; i < 2; ++i) {
      // poll passes over an entry whose descriptor is negative, so a finished output drops out
      // while the other goes on.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        // Other failures count as the end: on Linux the master of a pseudo-terminal reports EIO
        // once the last holder of the other side has gone.
        continue;
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  // Waiting before the outputs are read out could last forever, with the child blocked on a full
  // pipe.
  wait_for(pid, result);
  return result;
}

}  // namespace korvant::testing
