/*
 * Copies a byte range to a stream through a 1 MiB buffer, looking for an interruption before each
 * read.
 */
#include "platform/file_copy.h"

#include <cerrno>
#include <vector>

#include "platform/file_error.h"
#include "platform/signals.h"
#include "platform/unique_fd.h"

namespace korvant {

void detail::copy_through_buffer(int from, int to, const std::string& to_name, std::uint64_t at,
                                 std::uint64_t size) {
  std::vector<char> buffer(std::size_t{1} << 20);
  while (at < size) {
    check_interrupt();
    std::size_t got = 0;
    int error = read_at(from, buffer.data(), buffer.size(), at, got);
    // `at` has not moved, so the next round reads from the same place and nothing is skipped.
    if (error == EINTR) continue;
    if (error != 0 || got == 0) throw file_error(file_operation::write, to_name, got ? error : EIO);
    if (error = write_all(to, buffer.data(), got); error != 0) {
      throw file_error(file_operation::write, to_name, error);
    }
    at += got;
  }
}

}  // namespace korvant
