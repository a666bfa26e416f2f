#include <cerrno>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/stand_ins.h"
#include "platform/windows_text.h"

namespace korvant {

bool path_exists(const std::string& path) {
  return ::GetFileAttributesW(windows::wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string name_as_stored(const std::string& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(windows::wide_path(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return path;
  ::FindClose(search);
  const std::size_t slash = path.find_last_of(directory_separators);
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
         windows::to_utf8(found.cFileName);
}

// Without MOVEFILE_REPLACE_EXISTING, MoveFileExW refuses a name that stands; with
// MOVEFILE_WRITE_THROUGH it returns once the rename is on the disk.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::MoveFileExW(windows::wide_path(from).c_str(), windows::wide_path(to).c_str(),
                    MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return windows::last_error();
}

// Windows cannot swap two names at once.
int swap_names(const std::string&, const std::string&) {
  return ENOSYS;
}

namespace {
int delete_name(const std::wstring& name) {
  if (::DeleteFileW(name.c_str())) return 0;
  // A read-only file (the permission bits of a read-only original) is removed all the same.
  const DWORD error = ::GetLastError();
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
      !::SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    return windows::error_number(error);
  }
  return ::DeleteFileW(name.c_str()) ? 0 : windows::last_error();
}
}  // namespace

// A file that is still open keeps its name until it is closed, even once deleted: it first
// goes to a stand-in name of this run (which remove_dead_stand_ins would find, were it left),
// so that the name is free at once, as POSIX frees it.
int remove_name(const std::string& path) {
  const std::wstring name = windows::wide_path(path);
  const std::size_t slash = path.find_last_of(directory_separators);
  const std::wstring away = windows::wide_path(stand_ins::fresh_name(
      directory_of(path), slash == std::string::npos ? path : path.substr(slash + 1)));
  if (!::MoveFileExW(name.c_str(), away.c_str(), 0)) return delete_name(name);
  if (int error = delete_name(away); error != 0) {
    ::MoveFileExW(away.c_str(), name.c_str(), 0);
    return error;
  }
  return 0;
}

bool take_back_name(const std::string& path, const file_status& linked) {
  file_status there;
  if (status_of_name(path, there) != 0 || !same_file(linked, there)) return true;
  return remove_name(path) == 0;
}

std::optional<std::vector<std::string>> directory_entries(const std::string& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search =
      ::FindFirstFileW(windows::wide_path((dir.empty() ? "." : dir) + "/*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    names.push_back(windows::to_utf8(found.cFileName));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

// A directory cannot be flushed on Windows: the renames are on the disk when MoveFileExW
// returns (MOVEFILE_WRITE_THROUGH). What is there to say is whether the directory is there.
int sync_directory(const std::string& dir) {
  const DWORD attributes = ::GetFileAttributesW(windows::wide_path(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return windows::last_error();
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : ENOTDIR;
}

// The name rule does not follow Windows's symbolic links (reparse points): opening one
// reaches its target, and in place the link itself becomes the backup.
std::optional<std::string> follow_links(const std::string& path) {
  return path;
}

const std::string_view directory_separators = "/\\";

std::string directory_of(const std::string& path) {
  std::size_t slash = path.find_last_of(directory_separators);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

namespace {
bool is_directory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(windows::wide_path(path).c_str());
  return !path.empty() && attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string variable(const wchar_t* name) {
  const wchar_t* value = ::_wgetenv(name);
  return value == nullptr ? std::string() : windows::to_utf8(value);
}
}  // namespace

std::string work_directory() {
  for (const std::string& candidate : {variable(L"TMP"), variable(L"TEMP")}) {
    if (is_directory(candidate)) return candidate;
  }
  wchar_t system_temp[MAX_PATH + 1];
  const DWORD size = ::GetTempPathW(MAX_PATH + 1, system_temp);
  if (size > 0 && size <= MAX_PATH) {
    std::string temp = windows::to_utf8(std::wstring_view(system_temp, size));
    if (temp.size() > 3 && (temp.back() == '\\' || temp.back() == '/')) temp.pop_back();
    if (is_directory(temp)) return temp;
  }
  return ".";
}

}  // namespace korvant
