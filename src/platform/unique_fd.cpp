/*
 * Wraps the system calls on descriptors so that failures come back as error numbers, not through
 * errno. Interrupted calls are repeated, except in read_some(), which reports EINTR, and close(),
 * which takes it as success.
 */
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvant {

int unique_fd::close() {
  if (fd_ < 0) return 0;
  // The number is given up before the call, so that even a failed close is never repeated on a
  // number that another open may have taken since.
  int result = ::close(release());
  return result == 0 || errno == EINTR ? 0 : errno;
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    // Going on after a write of nothing could loop forever.
    if (put == 0) return ENOSPC;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

}  // namespace korvant

namespace korvant {

unique_fd open_to_read(const std::string& path, int& error) {
  // O_NONBLOCK stays set on the descriptor, so a later read of an empty FIFO that has a writer
  // fails with EAGAIN.
  unique_fd fd(retry_interrupted(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  error = fd.is_open() ? 0 : errno;
  return fd;
}

unique_fd duplicate(int fd, int& error) {
  // The copy shares the file position with `fd`: moving one moves both.
  unique_fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  error = copy.is_open() ? 0 : errno;
  return copy;
}

int read_some(int fd, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  ssize_t read = ::read(fd, data, size);
  if (read < 0) return errno;
  got = static_cast<std::size_t>(read);
  return 0;
}

int read_at(int fd, char* data, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  ssize_t read =
      retry_interrupted([&] { return ::pread(fd, data, size, static_cast<off_t>(offset)); });
  if (read < 0) return errno;
  got = static_cast<std::size_t>(read);
  return 0;
}

int move_to_start(int fd) {
  return ::lseek(fd, 0, SEEK_SET) < 0 ? errno : 0;
}

int move_to_end(int fd) {
  return ::lseek(fd, 0, SEEK_END) < 0 ? errno : 0;
}

int sync_file(int fd) {
  return retry_interrupted([&] { return ::fsync(fd); }) == 0 ? 0 : errno;
}

}  // namespace korvant
