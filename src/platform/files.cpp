/*
 * Wraps POSIX calls on descriptors, names and directories, handing failures back as values instead
 * of exceptions. A private file is made by create_private_file(), which prefers an unnamed
 * O_TMPFILE and falls back to an exclusively created name; link_private_file() or
 * replace_with_private_file() then puts it at its path. An empty temp_name tells these two that
 * the file is unnamed and must be linked through its descriptor, so a file meant to get a name has
 * to be created with `needs_link`.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/run_abort.h"

namespace korvant {

std::string system_reason(int error_number) {
  return std::strerror(error_number);
}

// The descriptor held so far is closed first, and an error from that close is dropped: call
// close() beforehand where it matters. Without the self check, a self-move would close the
// descriptor.
unique_fd& unique_fd::operator=(unique_fd&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

unique_fd::~unique_fd() {
  close();
}

int unique_fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

int unique_fd::close() {
  if (fd_ < 0) return 0;
  // release() empties the object before the system call, so the destructor cannot close the same
  // number again once it may belong to another file. Linux frees the descriptor even when close()
  // reports EINTR, which therefore counts as success.
  int result = ::close(release());
  return result == 0 || errno == EINTR ? 0 : errno;
}

int write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    // Without this, a write that makes no progress would be repeated forever.
    if (put == 0) return ENOSPC;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

file_names derive_names(const std::string& argument) {
  file_names names;
  // Only the file's own name loses its extension, from its last "." on (a DOS name has one
  // at most); dots in directory names belong to them.
  std::size_t slash = argument.rfind('/');
  std::size_t file_start = slash == std::string::npos ? 0 : slash + 1;
  names.dir = argument.substr(0, file_start);
  std::size_t dot = argument.rfind('.');
  // "a.b/forum.txt" gives base "forum". In "a.b/forum" the last dot lies before file_start, so the
  // whole "forum" is kept.
  names.base =
      argument.substr(file_start, dot == std::string::npos || dot < file_start ? std::string::npos
                                                                               : dot - file_start);
  names.name = names.dir + names.base + ".ato";
  names.backup_name = names.dir + names.base + ".bak";
  return names;
}

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {
bool equal_ignoring_case(const char* a, const std::string& b) {
  return std::strlen(a) == b.size() && ::strncasecmp(a, b.c_str(), b.size()) == 0;
}
}  // namespace

std::optional<std::string> find_extension_variant(const std::string& dir, const std::string& base,
                                                  const std::string& ext) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> found;
  std::string prefix = base + ".";
  while (const dirent* entry = ::readdir(d)) {
    const char* n = entry->d_name;
    // The base must match in exact case; only the extension is compared without case.
    if (std::strncmp(n, prefix.c_str(), prefix.size()) == 0 &&
        equal_ignoring_case(n + prefix.size(), ext)) {
      found.emplace_back(n);
    }
  }
  ::closedir(d);
  if (found.empty()) return std::nullopt;
  // readdir() promises no order, so the smallest name keeps the choice repeatable: FORUM.ATO wins
  // over FORUM.ato.
  return *std::min_element(found.begin(), found.end());
}

int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // These two errors mean that the flag or the call is not supported; another error is the real
  // outcome.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // The file system cannot refuse to replace: a hard link can, where links are supported.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    // Saved first, because the unlink() that takes the new link back may overwrite errno.
    int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  if (errno == EEXIST) return EEXIST;
  // Links failed for another reason. rename() replaces silently, so the target is looked up before
  // it.
  if (path_exists(to)) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {
// O_TMPFILE files get their name through their descriptor: directly with the privilege that
// AT_EMPTY_PATH needs, or through /proc otherwise.
bool can_link_descriptors() {
  return ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
}

std::string random_digits() {
  std::uint64_t value = 0;
  // GRND_NONBLOCK fails instead of waiting for the random pool; the process number and a stack
  // address then serve. The names need not be secret, as O_EXCL detects a clash.
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ull ^
            reinterpret_cast<std::uintptr_t>(&value);
  }
  return std::to_string(value % 1000000000);
}

// EISDIR is among them because a kernel that does not know O_TMPFILE sees a directory being opened
// for writing.
bool lacks_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}
}  // namespace

private_file create_private_file(const std::string& dir, const std::string& name_prefix,
                                 bool needs_link) {
  private_file file;
  // An unnamed file that could never be linked would be useless to a caller who needs a link, so
  // that case goes straight to a named one.
  if (!needs_link || can_link_descriptors()) {
    file.fd = unique_fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.fd.is_open()) return file;
    if (!lacks_unnamed_files(errno)) {
      file.error = errno;
      return file;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = name_prefix + random_digits();
    file.fd =
        unique_fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd.is_open()) {
      if (needs_link) {
        file.temp_name = name;
      } else {
        ::unlink(name.c_str());
      }
      return file;
    }
    // Only a taken name is worth another attempt with new digits.
    if (errno != EEXIST) break;
  }
  file.error = errno;
  return file;
}

int link_private_file(const private_file& file, const std::string& path) {
  if (!file.temp_name.empty()) return rename_no_replace(file.temp_name, path);
  // The empty path with AT_EMPTY_PATH links the descriptor itself. Where that is refused, the
  // file's entry in /proc is followed to the same file.
  if (::linkat(file.fd.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  std::string by_proc = "/proc/self/fd/" + std::to_string(file.fd.get());
  if (::linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  return errno;
}

int replace_with_private_file(private_file& file, const std::string& path) {
  if (file.temp_name.empty()) {
    // An unnamed file cannot be renamed: it gets a fresh name beside `path` first.
    std::string temp;
    int error = EEXIST;
    // Linking never replaces, so a taken name shows as EEXIST and new digits are tried, up to 100
    // times.
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      temp = path + ".zqp" + random_digits();
      error = link_private_file(file, temp);
    }
    if (error != 0) return error;
    file.temp_name = temp;
  }
  if (::rename(file.temp_name.c_str(), path.c_str()) != 0) {
    // The temporary name is removed so that a failed replacement leaves nothing beside `path`; the
    // content stays reachable through `fd` only.
    int error = errno;
    ::unlink(file.temp_name.c_str());
    file.temp_name.clear();
    return error;
  }
  file.temp_name.clear();
  return 0;
}

int sync_directory(const std::string& dir) {
  unique_fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d.is_open()) return errno;
  if (::fsync(d.get()) != 0) return errno;
  return d.close();
}

// "dir/forum" gives "dir", "/forum" gives "/" and "forum" gives ".".
std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {
// stat() follows links, so a link to a directory counts; an unset or empty variable does not.
bool is_directory(const char* path) {
  struct stat st;
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string work_directory() {
  const char* candidates[] = {std::getenv("TMP"), std::getenv("TMPDIR"), "/tmp"};
  for (const char* candidate : candidates) {
    if (is_directory(candidate)) return candidate;
  }
  return ".";
}

}  // namespace korvant
