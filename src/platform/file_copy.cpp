#include "platform/file_copy.h"

#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/file_error.h"
#include "platform/signals.h"
#include "platform/unique_fd.h"

namespace korvant {

namespace {
[[noreturn]] void write_failed(const std::string& name, int error) {
  throw file_error(file_operation::write, name, error);
}

// Where sendfile cannot write (an output opened for appending), the bytes go through memory.
void copy_through_buffer(int from, int to, const std::string& to_name, off_t at, off_t size) {
  std::vector<char> buffer(std::size_t{1} << 20);
  while (at < size) {
    check_interrupt();
    ssize_t got =
        retry_interrupted([&] { return ::pread(from, buffer.data(), buffer.size(), at); });
    if (got <= 0) write_failed(to_name, got < 0 ? errno : EIO);
    if (int error = write_all(to, buffer.data(), static_cast<std::size_t>(got)); error != 0) {
      write_failed(to_name, error);
    }
    at += got;
  }
}
}  // namespace

void copy_whole_file(int from, int to, const std::string& to_name) {
  struct stat st;
  if (::fstat(from, &st) != 0) write_failed(to_name, errno);
  off_t at = 0;
  while (at < st.st_size) {
    check_interrupt();
    ssize_t sent = ::sendfile(to, from, &at, static_cast<std::size_t>(st.st_size - at));
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) {
      copy_through_buffer(from, to, to_name, at, st.st_size);
      return;
    }
    if (sent <= 0) write_failed(to_name, sent < 0 ? errno : EIO);
  }
}

}  // namespace korvant
