#include <cerrno>

#include "platform/file_error.h"
#include "platform/output_file.h"
#include "platform/windows_text.h"

namespace korvant {

void output_file::fail(int error) const {
  throw file_error(file_operation::write, name_, error);
}

// WriteFile with an offset in its OVERLAPPED writes there whatever the file's position, so
// that the writer's threads can share the handle, as they share a descriptor for pwrite.
void output_file::write_at(const char* data, std::size_t size, std::uint64_t offset) const {
  HANDLE handle = windows::handle_of(fd_);
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    const DWORD most = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    if (!::WriteFile(handle, data, most, &put, &at)) fail(windows::last_io_error());
    if (put == 0) fail(ENOSPC);
    data += put;
    size -= put;
    offset += put;
  }
}

// Windows has no hint to start the write-back of a range: FlushFileBuffers at the end
// writes everything.
void output_file::start_writeback(std::uint64_t, std::uint64_t) const {}

// The new file's handle is synchronous, and Windows runs one call at a time on such a
// handle: a write would wait for the whole flush.
bool output_file::flushes_beside_writes() {
  return false;
}

std::uint64_t output_file::size() const {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(windows::handle_of(fd_), &size)) fail(windows::last_error());
  return static_cast<std::uint64_t>(size.QuadPart);
}

void output_file::reserve(std::uint64_t, std::uint64_t) const {
  // NTFS gives each write its room as it comes: there is nothing to ask for ahead.
}

}  // namespace korvant
