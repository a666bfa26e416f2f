#include "platform/windows_text.h"
// Needs windows.h, which windows_text.h includes, before it.
#include <bcrypt.h>

#include <cerrno>

#include "platform/file_status.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/stand_ins.h"

namespace korvant {

// Windows has no unnamed files: a new file stands under a hidden stand-in name beside its
// place until it is renamed there, and a work file under one in the work directory, which
// the system removes when the file is closed (FILE_FLAG_DELETE_ON_CLOSE), however the process
// ends. Either is opened for this process's writes alone: others may read or rename it, and
// while it is open an opening for writing fails, which is how remove_dead_stand_ins tells a
// live run's file.

long stand_ins::this_process() {
  return static_cast<long>(::GetCurrentProcessId());
}

std::uint64_t stand_ins::random_number() {
  std::uint64_t value = 0;
  if (::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    value = ::GetTickCount64() * 0x9e3779b97f4a7c15ull ^ ::GetCurrentProcessId();
  }
  return value;
}

private_file stand_ins::create(const std::string& dir, const std::string& stands_for,
                               bool needs_link) {
  private_file file;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = fresh_name(dir, stands_for);
    HANDLE handle = ::CreateFileW(
        windows::wide_path(name).c_str(),
        // Deleting a work file when it is closed needs DELETE; a new file is renamed by name.
        GENERIC_READ | GENERIC_WRITE | WRITE_DAC | (needs_link ? 0 : DELETE),
        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN |
            (needs_link ? 0 : FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE),
        nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      file.error = windows::last_error();
      if (file.error == EEXIST) continue;
      return file;
    }
    file.fd = unique_fd(windows::descriptor_for(handle, file.error));
    if (file.fd.is_open() && needs_link) file.temp_name = name;
    return file;
  }
  return file;
}

int stand_ins::link_unnamed(int, const std::string&) {
  return ENOTSUP;  // never asked: Windows makes no unnamed files
}

private_file create_private_file(const std::string& dir, const std::string& stands_for,
                                 bool needs_link) {
  return stand_ins::create(dir, stands_for, needs_link);
}

std::vector<std::string> remove_dead_stand_ins(const std::string& dir) {
  std::vector<std::string> removed;
  std::optional<std::vector<std::string>> names = directory_entries(dir);
  if (!names) return removed;
  for (const std::string& name : *names) {
    if (stand_ins::maker_of(name) <= 0) continue;
    const std::string path = dir + "/" + name;
    // A live run's stand-in cannot be opened for writing (a sharing violation).
    HANDLE handle = ::CreateFileW(windows::wide_path(path).c_str(), GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) continue;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                     sizeof disposition)) {
      removed.push_back(path);
    }
    ::CloseHandle(handle);
  }
  return removed;
}

int link_private_file(const private_file& file, const std::string& path) {
  if (file.temp_name.empty()) return ENOTSUP;  // a work file is never given a name
  return rename_no_replace(file.temp_name, path);
}

int name_private_file(private_file& file, const std::string&) {
  return file.temp_name.empty() ? ENOTSUP : 0;  // a work file is never given a name
}

int replace_with_private_file(private_file& file, const std::string& path) {
  if (file.temp_name.empty()) return ENOTSUP;
  const std::wstring from = windows::wide_path(file.temp_name), to = windows::wide_path(path);
  auto replace = [&] {
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? ERROR_SUCCESS
               : ::GetLastError();
  };
  DWORD failure = replace();
  // A read-only file is replaced as on POSIX, where the directory alone decides.
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  if (failure == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      ::SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    failure = replace();
    if (failure != ERROR_SUCCESS) ::SetFileAttributesW(to.c_str(), attributes);
  }
  if (failure == ERROR_SUCCESS) {
    file.temp_name.clear();
    return 0;
  }
  // Kept when it cannot be removed now, so that close-down tries again.
  if (remove_name(file.temp_name) == 0) file.temp_name.clear();
  return windows::error_number(failure);
}

}  // namespace korvant
