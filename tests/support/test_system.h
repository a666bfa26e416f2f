#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvant::testing {

// What the tests ask of the system beyond korvant's own platform layer, one implementation
// per platform (posix_test_system.cpp, windows_test_system.cpp). Failures throw
// std::runtime_error. What a platform cannot do, it says (`supported`), and the tests that
// need it skip there, naming it.

// Sets the environment variable `name` to `value`; nothing removes it.
void set_environment(const std::string& name, const std::optional<std::string>& value);

// A pipe; the caller closes both ends.
struct pipe_ends {
  int read = -1;
  int write = -1;
};
pipe_ends make_pipe();
void close_descriptor(int fd);
// Reads up to `size` bytes: the count, 0 at the end, -1 on a failure.
long read_descriptor(int fd, char* data, std::size_t size);

// A descriptor of a new file at `path` for writing: one that must not exist yet
// (`exclusive`), or one emptied; the caller closes it.
int create_file(const std::string& path, bool exclusive);
// A new, empty file that has no name, for reading and writing; the caller closes it.
int anonymous_file();
// Cuts the file open at `fd` to `size` bytes.
void truncate_file(int fd, std::uint64_t size);

// Standard input reads from `fd` while this lives.
class standard_input_from {
 public:
  explicit standard_input_from(int fd);
  ~standard_input_from();
  standard_input_from(const standard_input_from&) = delete;
  standard_input_from& operator=(const standard_input_from&) = delete;

 private:
  int saved_;
};

// The exit status of a command that std::system ran.
int exit_status(int system_result);

// A FIFO at `path`; false where the system has none.
bool make_fifo(const std::string& path);

// The descriptors of this process that are open on files in `dir`; nothing where the system
// cannot tell.
std::optional<std::vector<int>> descriptors_of_files_in(const std::string& dir);

// How many of the pages wholly inside [data, data + size) there are, and how many of them
// are in memory; nothing where the system cannot tell.
struct page_residency {
  std::size_t pages = 0;
  std::size_t resident = 0;
};
std::optional<page_residency> resident_pages(const void* data, std::size_t size);

// Limits this process to the first `count` of the CPUs it may run on while this lives.
class cpu_pinning {
 public:
  static const bool supported;
  cpu_pinning();
  ~cpu_pinning();
  cpu_pinning(const cpu_pinning&) = delete;
  cpu_pinning& operator=(const cpu_pinning&) = delete;

  // How many CPUs the process may run on now.
  std::size_t allowed() const;
  // False when the system refused.
  bool pin(std::size_t count);

 private:
  std::vector<unsigned char> saved_;
};

// Lowers the soft limit of open files (`open_files`) or of a file's size in bytes
// (`file_size`, with SIGXFSZ ignored, so that a write past it fails as on a full disk) while
// this lives.
class resource_limit {
 public:
  enum class kind { open_files, file_size };
  static const bool supported;
  resource_limit(kind which, std::uint64_t most);
  ~resource_limit();
  resource_limit(const resource_limit&) = delete;
  resource_limit& operator=(const resource_limit&) = delete;

 private:
  kind which_;
  std::uint64_t saved_ = 0;
};

// A second process that opens `path` and marks it as being sorted (mark_as_being_sorted)
// until stop(), as a run in place does until its close-down; or that holds a lock on it, as
// another program may: an exclusive record lock, or a lock of its open file description,
// exclusive or shared, whose holder the system does not name (where the system has those);
// or that makes `path`, not there before, as a run makes its new file under a stand-in name
// and links it in (where the system has no unnamed files), keeping it open.
enum class lock_kind {
  mark,
  exclusive,
  exclusive_of_description,
  shared_of_description,
  linked_new_file
};
class marking_process {
 public:
  static const bool supported;
  explicit marking_process(const std::string& path, lock_kind kind = lock_kind::mark);
  ~marking_process() { stop(); }
  marking_process(const marking_process&) = delete;
  marking_process& operator=(const marking_process&) = delete;

  long pid() const { return pid_; }
  // Whether the process found no other mark when it made its own, or took its lock.
  bool marked_alone() const { return alone_; }
  // Ends the process and waits for it.
  void stop();

 private:
  long pid_ = 0;
  bool alone_ = false;
  int done_ = -1;
};

}  // namespace korvant::testing
