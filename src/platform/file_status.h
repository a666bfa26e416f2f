#pragma once

#include <cstdint>
#include <string>

namespace korvant {

// What run control needs to know of a file: which file it is, what kind, its size and last
// change (to see another program write to it), and its owner, group and permission bits (to
// give them to the file that replaces it).
struct file_status {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool regular = false;           // a regular file, not a directory, device, FIFO or socket
  std::uint32_t permissions = 0;  // the permission bits (0777)
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  // The last change of the file or of its status (POSIX's ctime), which no program can set
  // back as it can the last change of the contents; 0 where the system does not tell.
  std::int64_t status_changed_seconds = 0;
  std::int64_t status_changed_nanoseconds = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// Whether two statuses describe the same file (the same inode of the same device).
bool same_file(const file_status& a, const file_status& b);

// Whether nothing was written to a file between two looks at it: the same size and last
// change.
inline bool unchanged_since(const file_status& now, const file_status& then) {
  return now.size == then.size && now.modified_seconds == then.modified_seconds &&
         now.modified_nanoseconds == then.modified_nanoseconds;
}

// unchanged_since(), and nothing else done to the file either, not even a write whose
// program then set the last change back: the same last change of its status.
inline bool untouched_since(const file_status& now, const file_status& then) {
  return unchanged_since(now, then) && now.status_changed_seconds == then.status_changed_seconds &&
         now.status_changed_nanoseconds == then.status_changed_nanoseconds;
}

// The status of what `path` names, following symbolic links; 0 or an error number.
int status_of_path(const std::string& path, file_status& status);
// The status of `path` itself: a symbolic link is not followed; 0 or an error number.
int status_of_name(const std::string& path, file_status& status);
// The status of an open file; 0 or an error number.
int status_of_open_file(int fd, file_status& status);

// The permission bits that a new file gets when nothing else decides: 0666 less the umask.
std::uint32_t default_permissions();

}  // namespace korvant
