/*
 * Writes at explicit offsets with pwrite, which leaves the descriptor's shared file position
 * alone, so threads need no lock between them; a failed system call ends in fail(), which throws.
 */
#include "platform/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_error.h"

namespace korvant {

void output_file::fail(int error) const {
  throw file_error(file_operation::write, name_, error);
}

void output_file::write_at(const char* data, std::size_t size, std::uint64_t offset) const {
  while (size > 0) {
    ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    // Zero bytes taken sets no errno, and trying again could loop for ever, so it counts as a full
    // disk.
    if (n == 0) fail(ENOSPC);
    // If 4096 of 10000 bytes went out, the next turn writes 5904 at offset + 4096.
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

bool output_file::flushes_beside_writes() {
  return true;
}

std::uint64_t output_file::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) fail(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace korvant
