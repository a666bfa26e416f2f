#include "platform/splice_writer.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace korvant {

namespace {
constexpr int pipe_size = 1 << 20;

// Errors that say splicing is not possible here, as opposed to the file refusing data.
bool splicing_unsupported(int error) {
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}
}  // namespace

splice_writer::splice_writer() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  pipe_read_ = unique_fd(ends[0]);
  pipe_write_ = unique_fd(ends[1]);
  // A larger pipe takes a whole buffer at once; the default size works too, in more steps.
  ::fcntl(pipe_write_.get(), F_SETPIPE_SZ, pipe_size);
  splicing_ = true;
}

int splice_writer::fall_back(int fd, std::size_t in_pipe) {
  splicing_ = false;
  std::vector<char> held(in_pipe);
  std::size_t got = 0;
  while (got < in_pipe) {
    ssize_t n = ::read(pipe_read_.get(), held.data() + got, in_pipe - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    got += static_cast<std::size_t>(n);
  }
  return korvant::write_all(fd, held.data(), held.size());
}

int splice_writer::write_all(int fd, const char* data, std::size_t size) {
  while (size > 0 && splicing_) {
    iovec lent = {const_cast<char*>(data), size};
    ssize_t in_pipe = ::vmsplice(pipe_write_.get(), &lent, 1, 0);
    if (in_pipe < 0 && errno == EINTR) continue;
    if (in_pipe <= 0) {
      if (in_pipe < 0 && !splicing_unsupported(errno)) return errno;
      splicing_ = false;
      break;
    }
    // The pipe holds the buffer's own pages: empty it before returning or lending more.
    std::size_t left = static_cast<std::size_t>(in_pipe);
    while (left > 0) {
      ssize_t moved = ::splice(pipe_read_.get(), nullptr, fd, nullptr, left, SPLICE_F_MOVE);
      if (moved < 0 && errno == EINTR) continue;
      if (moved < 0 && splicing_unsupported(errno)) {
        if (int error = fall_back(fd, left); error != 0) return error;
        left = 0;
        break;
      }
      if (moved < 0) return errno;
      if (moved == 0) return ENOSPC;
      left -= static_cast<std::size_t>(moved);
    }
    data += in_pipe;
    size -= static_cast<std::size_t>(in_pipe);
  }
  return korvant::write_all(fd, data, size);
}

}  // namespace korvant
