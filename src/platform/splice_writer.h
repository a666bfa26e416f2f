#pragma once

#include <cstddef>

#include "platform/files.h"

namespace korvant {

// Writes buffers to a file through a pipe: vmsplice() lends the buffer's pages to the pipe,
// splice() moves them on into the file. The kernel then copies from pages it holds rather
// than from user memory, which on some virtual machines is several times faster (1 GB in
// 0.9 s instead of 2.9 s where fresh page-cache pages are slow to fill) and elsewhere costs
// about what write() does. Where pipes or splicing are not available it writes plainly.
class splice_writer {
 public:
  splice_writer();
  splice_writer(const splice_writer&) = delete;
  splice_writer& operator=(const splice_writer&) = delete;

  // Writes all `size` bytes to `fd`; returns 0 or the error number. The buffer may be
  // changed again as soon as this returns.
  int write_all(int fd, const char* data, std::size_t size);

 private:
  // Gives up on splicing: what is already in the pipe is read back and written plainly.
  int fall_back(int fd, std::size_t in_pipe);

  unique_fd pipe_read_;
  unique_fd pipe_write_;
  bool splicing_ = false;
};

}  // namespace korvant
