#include "platform/file_copy.h"

#include <unistd.h>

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
    ssize_t got = retry_interrupted(
        [&] { return ::pread(from, buffer.data(), buffer.size(), static_cast<off_t>(at)); });
    if (got <= 0) throw file_error(file_operation::write, to_name, got < 0 ? errno : EIO);
    if (int error = write_all(to, buffer.data(), static_cast<std::size_t>(got)); error != 0) {
      throw file_error(file_operation::write, to_name, error);
    }
    at += static_cast<std::uint64_t>(got);
  }
}

}  // namespace korvant
