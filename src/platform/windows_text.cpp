/*
 * Converts text between UTF-8 and the UTF-16 of Windows calls, and turns Windows failures into
 * errno numbers and their texts. A path passes through wide_path to CreateFileW; the handle it
 * yields becomes a C runtime descriptor, from which handle_of gets the handle back. The last_error
 * functions read the calling thread's last error, so they must run before another Windows call
 * replaces it.
 */
#include "platform/windows_text.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "platform/file_error.h"

namespace korvant::windows {

std::wstring to_wide(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The first call only measures. Given an explicit size, it counts no terminating null: the two
  // bytes of "é" give a length of 1.
  int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // An unpaired surrogate, which a Windows file name may hold, becomes U+FFFD, so such a name does
  // not convert back to itself.
  int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring wide_path(const std::string& path) {
  std::wstring wide = to_wide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  // Below the old limit (less room for a stand-in's tail) a name goes as it is.
  constexpr std::size_t short_enough = MAX_PATH - 12;
  // MAX_PATH is 260, so up to 247 UTF-16 units pass unchanged; a path that already has the prefix
  // must not get a second one.
  if (wide.size() < short_enough || wide.starts_with(L"\\\\?\\")) return wide;
  // The prefix also turns off the resolving of relative paths and "..", so the path is made
  // absolute first.
  DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  size = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  // The measuring call counted the terminating null, the filling call does not: the resize drops
  // it.
  full.resize(size);
  // \\server\share\name becomes \\?\UNC\server\share\name.
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

int error_number(DWORD error) {
  static constexpr struct {
    DWORD error;
    int number;
  } numbers[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_INVALID_DRIVE, ENOENT},
      {ERROR_BAD_NETPATH, ENOENT},
      {ERROR_BAD_PATHNAME, ENOENT},
      {ERROR_INVALID_NAME, ENOENT},
      {ERROR_DIRECTORY, ENOTDIR},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_SHARING_VIOLATION, EACCES},
      {ERROR_LOCK_VIOLATION, EACCES},
      {ERROR_CURRENT_DIRECTORY, EACCES},
      {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_FILE_TOO_LARGE, EFBIG},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_BUFFER_OVERFLOW, ENAMETOOLONG},
      {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
      {ERROR_OUTOFMEMORY, ENOMEM},
      {ERROR_COMMITMENT_LIMIT, ENOMEM},
      {ERROR_WRITE_PROTECT, EROFS},
      {ERROR_BROKEN_PIPE, EPIPE},
      {ERROR_NO_DATA, EPIPE},
      {ERROR_NOT_SUPPORTED, ENOTSUP},
      {ERROR_INVALID_FUNCTION, ENOTSUP},
      {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
      {ERROR_NOT_SAME_DEVICE, EXDEV},
      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
      {ERROR_INVALID_HANDLE, EBADF},
      {ERROR_INVALID_PARAMETER, EINVAL},
      {ERROR_NEGATIVE_SEEK, EINVAL},
      {ERROR_OPERATION_ABORTED, EINTR},
  };
  for (const auto& n : numbers) {
    if (n.error == error) return n.number;
  }
  return EIO;  // a device's or a network's failure
}

}  // namespace korvant::windows

namespace korvant {

// The C runtime of Windows words some error numbers its own way ("Not enough space" for
// ENOMEM); the texts are those of the Linux build for every number that this layer gives.
std::string error_text(int error) {
  static constexpr struct {
    int number;
    const char* text;
  } texts[] = {
      {ENOENT, "No such file or directory"},
      {ENOTDIR, "Not a directory"},
      {EISDIR, "Is a directory"},
      {EACCES, "Permission denied"},
      {EEXIST, "File exists"},
      {ENOSPC, "No space left on device"},
      {EFBIG, "File too large"},
      {ENAMETOOLONG, "File name too long"},
      {EMFILE, "Too many open files"},
      {ENOMEM, "Cannot allocate memory"},
      {EROFS, "Read-only file system"},
      {EPIPE, "Broken pipe"},
      {ENOTSUP, "Operation not supported"},
      {ENOSYS, "Function not implemented"},
      {EXDEV, "Invalid cross-device link"},
      {ENOTEMPTY, "Directory not empty"},
      {EBADF, "Bad file descriptor"},
      {EINVAL, "Invalid argument"},
      {EINTR, "Interrupted system call"},
      {EIO, "Input/output error"},
      {EAGAIN, "Resource temporarily unavailable"},
  };
  for (const auto& t : texts) {
    if (t.number == error) return t.text;
  }
  return std::strerror(error);
}

}  // namespace korvant

namespace korvant::windows {

int last_error() {
  return error_number(::GetLastError());
}

int last_error_on(const std::string& path) {
  const int error = last_error();
  constexpr std::size_t longest_part = 255;
  std::size_t part = 0;
  for (char c : path) {
    part = c == '/' || c == '\\' ? 0 : part + 1;
    if (part > longest_part) return ENAMETOOLONG;
  }
  return error;
}

// For reads and writes on an open handle: access denied there means that the handle was not opened
// for that access, which POSIX reports as EBADF.
int last_io_error() {
  const DWORD error = ::GetLastError();
  return error == ERROR_ACCESS_DENIED ? EBADF : error_number(error);
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Takes over the handle: closing the descriptor closes it, and on failure it is closed here, so
// callers must not close it themselves. The error is set only on failure.
int descriptor_for(HANDLE handle, int& error) {
  // Binary mode keeps the C runtime from translating line ends.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    error = EMFILE;
    ::CloseHandle(handle);
  }
  return fd;
}

// Returns -1 with the error set on failure. Sharing everything lets others read, write, rename or
// delete the file while it is open here.
int open_file(const std::string& path, DWORD access, DWORD disposition, DWORD flags, int& error) {
  HANDLE handle = ::CreateFileW(wide_path(path).c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error_on(path);
    return -1;
  }
  return descriptor_for(handle, error);
}

}  // namespace korvant::windows
