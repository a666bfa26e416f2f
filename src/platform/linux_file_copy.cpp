/*
 * Copies as many bytes as the source held at the start, letting the kernel move them and checking
 * for an interrupt before each round.
 */
#include <sys/sendfile.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_copy.h"
#include "platform/file_error.h"
#include "platform/signals.h"

namespace korvant {

void copy_whole_file(int from, int to, const std::string& to_name) {
  struct stat st;
  if (::fstat(from, &st) != 0) throw file_error(file_operation::write, to_name, errno);
  off_t at = 0;
  while (at < st.st_size) {
    check_interrupt();
    // sendfile() advances `at` itself and may send less than asked, hence the loop.
    ssize_t sent = ::sendfile(to, from, &at, static_cast<std::size_t>(st.st_size - at));
    if (sent < 0 && errno == EINTR) continue;
    // Where sendfile cannot write (an output opened for appending), the bytes go through memory.
    if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) {
      detail::copy_through_buffer(from, to, to_name, static_cast<std::uint64_t>(at),
                                  static_cast<std::uint64_t>(st.st_size));
      return;
    }
    // Sending 0 bytes means that the source ended early; errno is not set then, so EIO stands in.
    if (sent <= 0) throw file_error(file_operation::write, to_name, sent < 0 ? errno : EIO);
  }
}

}  // namespace korvant
