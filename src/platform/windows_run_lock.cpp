#include "platform/windows_text.h"
// Needs windows.h, which windows_text.h includes, before it.
#include <tlhelp32.h>

#include "platform/run_lock.h"
#include "platform/unique_fd.h"

namespace korvant {

// Windows's locks say nothing of who holds them, so each run locks a byte of its own, far
// past the end of any file (locks on Windows bind reads and writes, and no one reads there):
// the byte at mark_base plus its process number. Another process's mark is found by trying
// the byte of each process that runs. Such a mark is all that these locks tell of: a lock of
// another program is not looked for.
namespace {
constexpr std::uint64_t mark_base = std::uint64_t{1} << 62;

bool lock_byte(HANDLE file, std::uint64_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  return ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) !=
         0;
}

void unlock_byte(HANDLE file, std::uint64_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  ::UnlockFileEx(file, 0, 1, 0, &where);
}

lock_holder other_holder(HANDLE file) {
  HANDLE processes = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (processes == INVALID_HANDLE_VALUE) return {};
  long holder = 0;
  PROCESSENTRY32W process{};
  process.dwSize = sizeof process;
  const DWORD self = ::GetCurrentProcessId();
  for (BOOL more = ::Process32FirstW(processes, &process); more && holder == 0;
       more = ::Process32NextW(processes, &process)) {
    if (process.th32ProcessID == self) continue;
    const std::uint64_t at = mark_base + process.th32ProcessID;
    if (lock_byte(file, at)) {
      unlock_byte(file, at);
    } else if (::GetLastError() == ERROR_LOCK_VIOLATION) {
      holder = static_cast<long>(process.th32ProcessID);
    }
  }
  ::CloseHandle(processes);
  return {holder, false};
}
}  // namespace

lock_holder mark_as_being_sorted(int fd) {
  HANDLE file = windows::handle_of(fd);
  if (!lock_byte(file, mark_base + ::GetCurrentProcessId())) return {};  // no mark, no one seen
  return other_holder(file);
}

lock_holder sorted_by_another(const std::string& path) {
  int error = 0;
  unique_fd file(windows::open_file(path, GENERIC_READ, OPEN_EXISTING, 0, error));
  return file.is_open() ? other_holder(windows::handle_of(file.get())) : lock_holder{};
}

}  // namespace korvant
