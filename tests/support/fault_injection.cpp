// Preloaded into korvant (LD_PRELOAD) by the end-to-end tests, to make one system call fail
// the way a signal, a disk or a file system without some feature makes it fail, and so to
// reach the paths that no real directory reaches on demand.
//
//   KORVANT_FAULT_FUNC=NAME      the call that fails, by the names below
//   KORVANT_FAULT_NTH=N          which of its calls fails, from 1, counted across all threads
//   KORVANT_FAULT_ERRNO=E        the error number it fails with (0: it does not fail)
//   KORVANT_FAULT_APPEND_TO=PATH at that call, first a line is appended to PATH, as another
//                                program might write to the file meanwhile
//   KORVANT_FAULT_MOVE=FROM:TO   at that call, first FROM is renamed to TO, as another program
//                                might put a file of its own at a name
//   KORVANT_FAULT_ALWAYS=NAME:E,...  every call of NAME fails with E, uncounted (a system that
//                                lacks the feature altogether); never with EINTR (4), which
//                                korvant retries for as long as it comes
//
// Names: "open" (except an open asking for O_TMPFILE, which is "open_tmpfile"), "fsync",
// "rename", "renameat2", "link", "linkat", "unlink", "pread", "sendfile" and "close": the
// calls that korvant makes under these names (it has no use for open64, openat or pread64);
// and "setlk", a fcntl that sets a record lock without waiting (F_SETLK).
// A failed call does nothing, as if a signal had come before it started, except close, which
// releases the descriptor as Linux does.
//
// Nothing is sanitized in here (the library loads into the plain and the sanitized binary
// alike), and nothing allocates or is destroyed at exit: a worker may still close a file
// while the process ends.

#undef _FORTIFY_SOURCE  // its inline open() would collide with the one defined here

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string_view>

namespace {

struct always_failing {
  std::string_view func;
  int error = 0;
};

// What the environment asks for. The names point into the environment, which outlives every
// call.
struct fault_plan {
  static constexpr int most_always = 8;
  std::string_view func;
  long nth = 0;
  int error = 0;
  const char* append_to = "";
  std::string_view move;  // "FROM:TO"
  always_failing always[most_always];
  int always_count = 0;
};

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

fault_plan read_plan() {
  fault_plan plan;
  plan.func = variable("KORVANT_FAULT_FUNC");
  plan.nth = std::atol(variable("KORVANT_FAULT_NTH"));
  plan.error = std::atoi(variable("KORVANT_FAULT_ERRNO"));
  plan.append_to = variable("KORVANT_FAULT_APPEND_TO");
  plan.move = variable("KORVANT_FAULT_MOVE");
  std::string_view list = variable("KORVANT_FAULT_ALWAYS");
  while (!list.empty() && plan.always_count < fault_plan::most_always) {
    std::string_view entry = list.substr(0, list.find(','));
    list.remove_prefix(entry.size() == list.size() ? list.size() : entry.size() + 1);
    std::size_t colon = entry.find(':');
    if (colon == std::string_view::npos) continue;
    // The number ends at the entry's comma or at the end of the variable: atoi stops there.
    plan.always[plan.always_count++] = {entry.substr(0, colon),
                                        std::atoi(entry.data() + colon + 1)};
  }
  return plan;
}

// Read on the first call, whenever that comes (some come before main).
const fault_plan& plan() {
  static const fault_plan the_plan = read_plan();
  return the_plan;
}

std::atomic<long> calls_counted{0};

// The function that this library stands in front of.
template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

// Another program's line at the end of `path`, through the calls this library stands in
// front of, uncounted.
void append_line(const char* path) {
  static auto* const real_open = next<decltype(::open)>("open");
  static auto* const real_close = next<decltype(::close)>("close");
  constexpr std::string_view line = "written by another program\r\n";
  int fd = real_open(path, O_WRONLY | O_APPEND | O_CLOEXEC, 0);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, line.data(), line.size());
  real_close(fd);
  (void)written;  // a line that is not there shows in the test
}

// Another program's file renamed to a name, as `move` ("FROM:TO") says, uncounted. The names
// are copied out of the environment into space of the stack, which allocates nothing.
void move_file(std::string_view move) {
  static auto* const real_rename = next<decltype(::rename)>("rename");
  const std::size_t colon = move.find(':');
  char from[4096], to[4096];
  if (colon == std::string_view::npos || colon >= sizeof from ||
      move.size() - colon - 1 >= sizeof to) {
    return;
  }
  move.copy(from, colon);
  from[colon] = '\0';
  move.copy(to, move.size() - colon - 1, colon + 1);
  to[move.size() - colon - 1] = '\0';
  (void)real_rename(from, to);  // a file that is not there shows in the test
}

// The error this call of `func` fails with, or 0 when it goes on.
int injected_error(std::string_view func) {
  const fault_plan& p = plan();
  for (int i = 0; i < p.always_count; ++i) {
    if (p.always[i].func == func) return p.always[i].error;
  }
  if (p.func != func || calls_counted.fetch_add(1) + 1 != p.nth) return 0;
  if (*p.append_to != '\0') append_line(p.append_to);
  if (!p.move.empty()) move_file(p.move);
  return p.error;
}

int fail(int error) {
  errno = error;
  return -1;
}

// O_TMPFILE holds O_DIRECTORY as well, so both bits must be there.
bool asks_for_tmpfile(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE;
}

bool takes_mode(int flags) {
  return (flags & O_CREAT) != 0 || asks_for_tmpfile(flags);
}

std::string_view open_name(int flags) {
  return asks_for_tmpfile(flags) ? "open_tmpfile" : "open";
}

}  // namespace

// The mode argument is only there when the flags create a file, so it is read only then.
extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  if (int error = injected_error(open_name(flags))) return fail(error);
  static auto* const real = next<decltype(::open)>("open");
  return real(path, flags, mode);
}

extern "C" int fsync(int fd) {
  if (int error = injected_error("fsync")) return fail(error);
  static auto* const real = next<decltype(::fsync)>("fsync");
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
  if (int error = injected_error("rename")) return fail(error);
  static auto* const real = next<decltype(::rename)>("rename");
  return real(from, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned flags) noexcept {
  if (int error = injected_error("renameat2")) return fail(error);
  static auto* const real = next<decltype(::renameat2)>("renameat2");
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept {
  if (int error = injected_error("link")) return fail(error);
  static auto* const real = next<decltype(::link)>("link");
  return real(from, to);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) noexcept {
  if (int error = injected_error("linkat")) return fail(error);
  static auto* const real = next<decltype(::linkat)>("linkat");
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int unlink(const char* path) noexcept {
  if (int error = injected_error("unlink")) return fail(error);
  static auto* const real = next<decltype(::unlink)>("unlink");
  return real(path);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t size, off_t at) {
  if (int error = injected_error("pread")) return fail(error);
  static auto* const real = next<decltype(::pread)>("pread");
  return real(fd, buffer, size, at);
}

// Failing with EINVAL, as it does where the output cannot take it, sends the copy through
// pread.
extern "C" ssize_t sendfile(int out, int in, off_t* at, size_t size) noexcept {
  if (int error = injected_error("sendfile")) return fail(error);
  static auto* const real = next<decltype(::sendfile)>("sendfile");
  return real(out, in, at, size);
}

// The third argument is a pointer or an integer, by the command; like the C library, it is read
// as a pointer, which holds either.
extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (command == F_SETLK) {
    if (int error = injected_error("setlk")) return fail(error);
  }
  static auto* const real = next<int(int, int, ...)>("fcntl");
  return real(fd, command, argument);
}

// Linux releases the descriptor whatever close reports, so the real close always runs.
extern "C" int close(int fd) {
  int error = injected_error("close");
  static auto* const real = next<decltype(::close)>("close");
  int result = real(fd);
  return error != 0 ? fail(error) : result;
}
