#include "platform/file_status.h"
#include "platform/windows_text.h"

namespace korvant {

namespace {
// Windows has no permission bits: a read-only file counts as one that nobody may write, as
// the C runtime's stat() has it. Owner and group are not looked at (0).
int status_of_handle(HANDLE handle, file_status& status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return windows::last_error();
  status = {};
  status.device = info.dwVolumeSerialNumber;
  status.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  status.regular = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                   ::GetFileType(handle) == FILE_TYPE_DISK;
  status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  // Hundreds of nanoseconds since 1601.
  constexpr std::int64_t ticks_to_1970 = 116444736000000000;
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime) -
      ticks_to_1970;
  status.modified_seconds = ticks / 10000000;
  status.modified_nanoseconds = ticks % 10000000 * 100;
  return 0;
}

int status_by_name(const std::string& path, DWORD flags, file_status& status) {
  HANDLE handle = ::CreateFileW(windows::wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return windows::last_error_on(path);
  const int error = status_of_handle(handle, status);
  ::CloseHandle(handle);
  return error;
}
}  // namespace

// A handle may not know its volume once its file was renamed (wine then says 0): the file's
// index, which no other file of a volume has, decides alone.
bool same_file(const file_status& a, const file_status& b) {
  return (a.device == b.device || a.device == 0 || b.device == 0) && a.inode == b.inode;
}

int status_of_path(const std::string& path, file_status& status) {
  return status_by_name(path, 0, status);
}

int status_of_name(const std::string& path, file_status& status) {
  return status_by_name(path, FILE_FLAG_OPEN_REPARSE_POINT, status);
}

int status_of_open_file(int fd, file_status& status) {
  return status_of_handle(windows::handle_of(fd), status);
}

std::uint32_t default_permissions() {
  return 0666;  // no umask: a new file may be read and written
}

}  // namespace korvant
