#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvant {

// Calls `call` (a system call that returns -1 and sets errno on failure) again for as long as
// a signal interrupts it (EINTR). The run's signal handlers only record the signal, which the
// run looks at between its steps, so an interrupted call must simply go on.
template <typename Call>
auto retry_interrupted(Call&& call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

// Owns a file descriptor and closes it when it goes out of scope. close() reports the error
// that closing a written file can still bring (a full disk on a network file system).
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = other.release();
    }
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd() { close(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor; returns 0 or the error number of the failed close.
  int close();

 private:
  int fd_ = -1;
};

// Opens an existing file for reading without blocking on it (a FIFO) and without making it
// the controlling terminal; `error` gets the error number when the result is not open.
unique_fd open_to_read(const std::string& path, int& error);

// A second descriptor of the same open file; `error` gets the error number when it fails.
unique_fd duplicate(int fd, int& error);

// Reads what is there, up to `size` bytes, into `data`: `got` is 0 at the end of the input.
// Returns 0 or the error number, EINTR included, so that the caller can look at what
// interrupted it before it reads on.
int read_some(int fd, char* data, std::size_t size, std::size_t& got);

// Reads up to `size` bytes at `offset` without moving the file's position, going on after
// interruptions: `got` is 0 at the end of the file. Returns 0 or the error number.
int read_at(int fd, char* data, std::size_t size, std::uint64_t offset, std::size_t& got);

// Moves the position of the file open at `fd` to its first byte, or past its last;
// returns 0 or the error number.
int move_to_start(int fd);
int move_to_end(int fd);

// Makes the file's bytes durable (fsync); returns 0 or the error number.
int sync_file(int fd);

// Writes all `size` bytes, going on after interrupted and partial writes. Returns 0 or the
// error number of the write that failed (ENOSPC for a write that wrote nothing).
int write_all(int fd, const char* data, std::size_t size);

}  // namespace korvant
