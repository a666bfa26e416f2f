/*
 * Reads a file's metadata through stat(), lstat() or fstat() into a file_status. The three queries
 * differ only in the call they hand to status_through(), which returns errno and leaves the
 * caller's status as it was when that call fails. On success status_from() replaces the whole
 * status.
 */
#include "platform/file_status.h"

#include <sys/stat.h>

#include <cerrno>

namespace korvant {

namespace {
file_status status_from(const struct stat& st) {
  file_status status;
  status.device = st.st_dev;
  status.inode = st.st_ino;
  status.regular = S_ISREG(st.st_mode);
  // The mask drops the set-user-ID, set-group-ID and sticky bits: a mode of 04755 gives 0755.
  status.permissions = st.st_mode & 0777;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.modified_seconds = st.st_mtim.tv_sec;
  status.modified_nanoseconds = st.st_mtim.tv_nsec;
  status.status_changed_seconds = st.st_ctim.tv_sec;
  status.status_changed_nanoseconds = st.st_ctim.tv_nsec;
  status.owner = st.st_uid;
  status.group = st.st_gid;
  return status;
}

template <typename Stat>
int status_through(Stat&& call, file_status& status) {
  struct stat st;
  if (call(st) != 0) return errno;
  status = status_from(st);
  return 0;
}
}  // namespace

bool same_file(const file_status& a, const file_status& b) {
  return a.device == b.device && a.inode == b.inode;
}

int status_of_path(const std::string& path, file_status& status) {
  return status_through([&](struct stat& st) { return ::stat(path.c_str(), &st); }, status);
}

int status_of_name(const std::string& path, file_status& status) {
  return status_through([&](struct stat& st) { return ::lstat(path.c_str(), &st); }, status);
}

int status_of_open_file(int fd, file_status& status) {
  return status_through([&](struct stat& st) { return ::fstat(fd, &st); }, status);
}

std::uint32_t default_permissions() {
  // umask() both reads and sets: set it back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this gives 0644.
  return 0666 & ~mask;
}

}  // namespace korvant
