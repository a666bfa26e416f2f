/*
 * Asks the source's open handle for its size once, then leaves the copy from 0 up to it to
 * copy_through_buffer.
 */
#include "platform/file_copy.h"
#include "platform/file_error.h"
#include "platform/windows_text.h"

namespace korvant {

void copy_whole_file(int from, int to, const std::string& to_name) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(windows::handle_of(from), &size)) {
    throw file_error(file_operation::write, to_name, windows::last_error());
  }
  detail::copy_through_buffer(from, to, to_name, 0, static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace korvant
