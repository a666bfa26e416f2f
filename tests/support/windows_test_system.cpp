/*
 * Implements the test support calls on the Windows C runtime and Win32. Files and pipes are handed
 * out as C runtime descriptors, so a file opened through Win32 is wrapped in one first. Standard
 * input and the processor affinity belong to the whole process: their classes save the state when
 * constructed and put it back when destroyed, so nested objects must end in reverse order. What
 * Windows lacks is reported by a false flag, an empty optional or a constructor that throws.
 */
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/guarded_bytes.h"
#include "support/test_system.h"

namespace korvant::testing {

// An empty value makes _putenv_s remove the variable, so nullopt and "" both leave it unset.
void set_environment(const std::string& name, const std::optional<std::string>& value) {
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

pipe_ends make_pipe() {
  int fds[2];
  if (::_pipe(fds, 1 << 16, _O_BINARY) != 0) throw std::runtime_error("pipe failed");
  return {fds[0], fds[1]};
}

void close_descriptor(int fd) {
  ::_close(fd);
}

long read_descriptor(int fd, char* data, std::size_t size) {
  return ::_read(fd, data, static_cast<unsigned>(size));
}

// With `exclusive` an existing file makes the call fail; without it the file is emptied.
int create_file(const std::string& path, bool exclusive) {
  int fd = -1;
  ::_sopen_s(&fd, path.c_str(), _O_WRONLY | _O_BINARY | _O_CREAT | (exclusive ? _O_EXCL : _O_TRUNC),
             _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  return fd;
}

// Windows has no unnamed file: one that goes when it is closed comes nearest.
int anonymous_file() {
  const std::string dir = std::filesystem::temp_directory_path().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A second call within one tick builds the same first name: CREATE_NEW refuses it, and the
    // next attempt adds 1 to the tick count.
    const std::string name =
        dir + "/korvant-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
        std::to_string(::GetTickCount64() + static_cast<unsigned>(attempt)) + ".tmp";
    HANDLE file = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    // The descriptor takes over the handle, so closing it closes the file, which also deletes it.
    return ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_BINARY);
  }
  throw std::runtime_error("cannot make an anonymous file");
}

void truncate_file(int fd, std::uint64_t size) {
  if (::_chsize_s(fd, static_cast<long long>(size)) != 0) {
    throw std::runtime_error("_chsize_s failed");
  }
}

// The old input must be duplicated before _dup2 closes descriptor 0. `fd` itself stays open and is
// still the caller's.
standard_input_from::standard_input_from(int fd) : saved_(::_dup(0)) {
  ::_dup2(fd, 0);
}

standard_input_from::~standard_input_from() {
  ::_dup2(saved_, 0);
  ::_close(saved_);
}

int exit_status(int system_result) {
  return system_result;  // the command's own exit code
}

bool make_fifo(const std::string&) {
  return false;  // Windows has named pipes, but no FIFO in the file system
}

std::optional<std::vector<int>> descriptors_of_files_in(const std::string&) {
  return std::nullopt;
}

std::optional<page_residency> resident_pages(const void*, std::size_t) {
  return std::nullopt;
}

const bool cpu_pinning::supported = true;

cpu_pinning::cpu_pinning() : saved_(sizeof(DWORD_PTR)) {
  DWORD_PTR process = 0, system = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    throw std::runtime_error("GetProcessAffinityMask failed");
  }
  std::memcpy(saved_.data(), &process, sizeof process);
}

cpu_pinning::~cpu_pinning() {
  DWORD_PTR process = 0;
  std::memcpy(&process, saved_.data(), sizeof process);
  ::SetProcessAffinityMask(::GetCurrentProcess(), process);
}

// Counts the mask saved at construction, so an earlier pin() does not change the result.
std::size_t cpu_pinning::allowed() const {
  DWORD_PTR process = 0;
  std::memcpy(&process, saved_.data(), sizeof process);
  std::size_t count = 0;
  // Each step clears the lowest set bit: 1011, 1010, 1000, 0 gives 3.
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

// Picks the lowest `count` processors of the saved mask, not of the current one, so a later call
// can widen the choice again: 1101 with a count of 2 gives 0101.
bool cpu_pinning::pin(std::size_t count) {
  DWORD_PTR saved = 0, some = 0;
  std::memcpy(&saved, saved_.data(), sizeof saved);
  for (DWORD_PTR bit = 1; bit != 0 && count > 0; bit <<= 1) {
    if ((saved & bit) != 0) {
      some |= bit;
      --count;
    }
  }
  return ::SetProcessAffinityMask(::GetCurrentProcess(), some) != 0;
}

// Windows has no such limits on a process.
const bool resource_limit::supported = false;

resource_limit::resource_limit(kind which, std::uint64_t) : which_(which) {
  throw std::runtime_error("no resource limits on Windows");
}

resource_limit::~resource_limit() = default;

guarded_bytes::guarded_bytes(const std::string& bytes) : size_(bytes.size()) {
  SYSTEM_INFO system;
  ::GetSystemInfo(&system);
  const std::size_t page = system.dwPageSize;
  // Whole pages for the bytes plus one guard page: with pages of 4096, 100 bytes take 8192, and
  // data_ starts at 3996 so that its end touches the guard. No bytes leave the guard page alone.
  span_ = (bytes.size() + page - 1) / page * page + page;
  base_ =
      static_cast<char*>(::VirtualAlloc(nullptr, span_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (base_ == nullptr) throw std::runtime_error("VirtualAlloc failed");
  DWORD old = 0;
  // The destructor does not run when a constructor throws, so the memory is released here on
  // failure.
  if (!::VirtualProtect(base_ + span_ - page, page, PAGE_NOACCESS, &old)) {
    ::VirtualFree(base_, 0, MEM_RELEASE);
    throw std::runtime_error("VirtualProtect failed");
  }
  data_ = base_ + span_ - page - size_;
  if (size_ > 0) std::memcpy(data_, bytes.data(), size_);
}

guarded_bytes::~guarded_bytes() {
  ::VirtualFree(base_, 0, MEM_RELEASE);
}

// A second process would have to be korvant's own test binary started anew.
const bool marking_process::supported = false;

marking_process::marking_process(const std::string&, lock_kind) {
  throw std::runtime_error("no fork on Windows");
}

void marking_process::stop() {}

}  // namespace korvant::testing
