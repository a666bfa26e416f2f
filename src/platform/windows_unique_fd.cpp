/*
 * Does the Windows side of file input and output: it finds the system handle under a C runtime
 * descriptor and calls the system on that. Results are error numbers, 0 for success, or a
 * unique_fd with `error` set beside it. write_all, read_some and the two moves share the position
 * kept with the open file, so their order matters, while read_at names its own offset.
 */
#include <io.h>

#include <cerrno>

#include "platform/unique_fd.h"
#include "platform/windows_text.h"

namespace korvant {

int unique_fd::close() {
  if (fd_ < 0) return 0;
  return ::_close(release()) == 0 ? 0 : errno;
}

namespace {
// The console takes UTF-16: the screen's UTF-8 then shows as it is meant, whatever the
// console's code page, "√" as √.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  // GetConsoleMode fails for files and pipes, which therefore get their bytes unconverted.
  return ::GetConsoleMode(handle, &mode) != 0;
}

int write_to_console(HANDLE console, const char* data, std::size_t size) {
  std::wstring wide = windows::to_wide(std::string_view(data, size));
  for (std::size_t at = 0; at < wide.size();) {
    DWORD put = 0;
    // Counted in UTF-16 units, not bytes: 40000 units take at least three calls.
    const DWORD most = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 1 << 14));
    if (!::WriteConsoleW(console, wide.data() + at, most, &put, nullptr)) {
      return windows::last_io_error();
    }
    at += put;
  }
  return 0;
}
}  // namespace

int write_all(int fd, const char* data, std::size_t size) {
  HANDLE handle = windows::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return EBADF;
  if (is_console(handle)) return write_to_console(handle, data, size);
  while (size > 0) {
    DWORD put = 0;
    // WriteFile takes a 32-bit count, so the size is capped before the cast: 3 GiB goes out in at
    // least three pieces.
    const DWORD most = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    if (!::WriteFile(handle, data, most, &put, nullptr)) return windows::last_io_error();
    // A write that succeeds without taking a byte would otherwise repeat forever.
    if (put == 0) return ENOSPC;
    data += put;
    size -= put;
  }
  return 0;
}

unique_fd open_to_read(const std::string& path, int& error) {
  error = 0;
  return unique_fd(
      windows::open_file(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, error));
}

unique_fd duplicate(int fd, int& error) {
  HANDLE copy = nullptr;
  // The copy refers to the same open file, so both descriptors share one position.
  if (!::DuplicateHandle(::GetCurrentProcess(), windows::handle_of(fd), ::GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    error = windows::last_error();
    return unique_fd();
  }
  error = 0;
  return unique_fd(windows::descriptor_for(copy, error));
}

int read_some(int fd, char* data, std::size_t size, std::size_t& got) {
  got = 0;
  DWORD read = 0;
  const DWORD most = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
  if (!::ReadFile(windows::handle_of(fd), data, most, &read, nullptr)) {
    // The writer of a pipe has closed it: the end of the input.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return windows::last_io_error();
  }
  got = read;
  return 0;
}

int read_at(int fd, char* data, std::size_t size, std::uint64_t offset, std::size_t& got) {
  got = 0;
  OVERLAPPED at{};
  // The offset travels in two 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  const DWORD most = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
  if (!::ReadFile(windows::handle_of(fd), data, most, &read, &at)) {
    // A positioned read that starts at or past the end fails with this error; callers see success
    // with `got` at 0.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return windows::last_io_error();
  }
  got = read;
  return 0;
}

namespace {
int move_to(int fd, DWORD from) {
  LARGE_INTEGER none{};
  return ::SetFilePointerEx(windows::handle_of(fd), none, nullptr, from) ? 0
                                                                         : windows::last_error();
}
}  // namespace

int move_to_start(int fd) {
  return move_to(fd, FILE_BEGIN);
}

int move_to_end(int fd) {
  return move_to(fd, FILE_END);
}

int sync_file(int fd) {
  // FlushFileBuffers needs a handle with write access.
  return ::FlushFileBuffers(windows::handle_of(fd)) ? 0 : windows::last_error();
}

}  // namespace korvant
