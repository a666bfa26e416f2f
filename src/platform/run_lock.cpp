#include "platform/run_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace korvant {

namespace {
// A run marks one byte far past the end of any file, so that its mark is told from another
// program's lock, which takes the whole file or the bytes it reads or writes: the system
// reports where each lock lies.
constexpr off_t mark_at = off_t{1} << 62;

struct flock lock_of(short type, off_t start, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

// Another process's lock that conflicts with `probe`, which this process asks about: the
// system names one of them, if any.
bool conflicting_lock(int fd, struct flock& probe) {
  return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

lock_holder holder_of(const struct flock& lock, bool run_mark) {
  return {lock.l_pid > 0 ? lock.l_pid : -1, lock.l_type == F_WRLCK, run_mark};
}

// Another process's exclusive lock anywhere in the file (a shared probe conflicts with those
// alone); else a lock on the mark's byte, a run's mark where it is that byte alone; else
// another program's shared lock elsewhere in the file.
lock_holder other_holder(int fd) {
  struct flock exclusive = lock_of(F_RDLCK, 0, 0);
  if (conflicting_lock(fd, exclusive)) return holder_of(exclusive, false);
  struct flock on_mark = lock_of(F_WRLCK, mark_at, 1);
  if (conflicting_lock(fd, on_mark)) {
    return holder_of(on_mark, on_mark.l_start == mark_at && on_mark.l_len == 1);
  }
  struct flock shared = lock_of(F_WRLCK, 0, 0);
  return conflicting_lock(fd, shared) ? holder_of(shared, false) : lock_holder{};
}
}  // namespace

lock_holder mark_as_being_sorted(int fd) {
  // A shared lock: the descriptor is open for reading only, and two runs that mark the same
  // file at once both see the other's mark.
  struct flock mark = lock_of(F_RDLCK, mark_at, 1);
  if (::fcntl(fd, F_SETLK, &mark) == 0) return other_holder(fd);
  // Refused: another program holds an exclusive lock; or the file system keeps no locks.
  if (errno != EAGAIN && errno != EACCES) return {-1, false, false};
  // The lock may be gone by the time its holder is asked for; it was there all the same, and
  // the file is not marked.
  const lock_holder holder = other_holder(fd);
  return holder.process != 0 ? holder : lock_holder{-1, true, false};
}

lock_holder sorted_by_another(const std::string& path) {
  unique_fd fd(retry_interrupted(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
  return fd.is_open() ? other_holder(fd.get()) : lock_holder{};
}

}  // namespace korvant
