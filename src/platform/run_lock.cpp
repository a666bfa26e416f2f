#include "platform/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace korvant {

namespace {
struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

// Another process's lock on the file: the exclusive lock that this process asks about
// conflicts with every lock of every other process, and with none of its own.
lock_holder other_holder(int fd) {
  struct flock probe = whole_file(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return {};
  return {probe.l_pid > 0 ? probe.l_pid : -1, probe.l_type == F_WRLCK};
}
}  // namespace

lock_holder mark_as_being_sorted(int fd) {
  // A shared lock: the descriptor is open for reading only, and two runs that mark the same
  // file at once both see the other's mark.
  struct flock mark = whole_file(F_RDLCK);
  if (::fcntl(fd, F_SETLK, &mark) == 0) return other_holder(fd);
  // Refused: another program holds an exclusive lock; or the file system keeps no locks, and
  // the run goes on without a mark.
  if (errno != EAGAIN && errno != EACCES) return {};
  // The lock may be gone by the time its holder is asked for; it was there all the same, and
  // the file is not marked.
  const lock_holder holder = other_holder(fd);
  return holder.process != 0 ? holder : lock_holder{-1, true};
}

lock_holder sorted_by_another(const std::string& path) {
  unique_fd fd(retry_interrupted(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  return fd.is_open() ? other_holder(fd.get()) : lock_holder{};
}

}  // namespace korvant
