#pragma once

// What every file of the Windows layer shares: names in UTF-16, the descriptors of the C
// runtime over the system's handles, and the system's errors as error numbers.

#include <windows.h>

#include <string>
#include <string_view>

namespace korvant::windows {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

// `path` (UTF-8, "/" or "\" between its parts) as the wide calls take it: a name of more
// than the old limit of 260 characters as an absolute "\\?\" name, which takes up to 32767.
std::wstring wide_path(const std::string& path);

// The error number (errno) that stands for the system's error `error`, as korvant's texts
// know them: ERROR_FILE_NOT_FOUND is ENOENT, ERROR_DISK_FULL is ENOSPC, and so on.
int error_number(DWORD error);
// The error number for GetLastError().
int last_error();
// The same for a call on `path` that failed: a name with a part longer than any directory
// takes is ENAMETOOLONG, as POSIX says it, whatever the system made of it.
int last_error_on(const std::string& path);
// The same for a read or a write through an open handle: its access was decided when it was
// opened, so a denial is the descriptor's, EBADF, as POSIX says it.
int last_io_error();

// The handle under the C runtime's descriptor `fd`, or INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd);
// A descriptor of the C runtime that owns `handle` from now on (closing it closes the
// handle), or -1 with `error` set; a failure closes the handle.
int descriptor_for(HANDLE handle, int& error);

// Opens `path` with CreateFileW as korvant opens files: shared for reading, writing and
// renaming by others, so that the file can be renamed while it is open (the backup) and a
// second run can open it. Returns a descriptor, or -1 with `error` set.
int open_file(const std::string& path, DWORD access, DWORD disposition, DWORD flags, int& error);

}  // namespace korvant::windows
