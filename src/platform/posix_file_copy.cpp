/*
 * Copies from offset 0 up to the size fstat reports beforehand; a failed fstat throws a write
 * error naming the target.
 */
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_copy.h"
#include "platform/file_error.h"

namespace korvant {

void copy_whole_file(int from, int to, const std::string& to_name) {
  struct stat st;
  if (::fstat(from, &st) != 0) throw file_error(file_operation::write, to_name, errno);
  detail::copy_through_buffer(from, to, to_name, 0, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace korvant
