#include "platform/private_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/file_status.h"
#include "platform/paths.h"

namespace korvant {

namespace {
// O_TMPFILE files get their name through their descriptor: directly with the privilege that
// AT_EMPTY_PATH needs, or through /proc otherwise.
bool can_link_descriptors() {
  return ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
}

std::string random_digits() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ull ^
            reinterpret_cast<std::uintptr_t>(&value);
  }
  return std::to_string(value % 1000000000);
}

bool lacks_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

constexpr std::string_view stand_in_mark = ".korvant-";
constexpr std::string_view stand_in_end = ".part";
// Room for the longest name any directory takes (NAME_MAX on every system korvant runs on).
constexpr std::size_t longest_name = 255;

// ".NAME.korvant-PID-DIGITS.part", NAME cut short where the whole would not fit.
std::string stand_in_name(const std::string& dir, std::string_view stands_for) {
  const std::string tail = std::string(stand_in_mark) + std::to_string(::getpid()) + "-" +
                           random_digits() + std::string(stand_in_end);
  stands_for = stands_for.substr(0, longest_name - 1 - tail.size());
  return dir + "/." + std::string(stands_for) + tail;
}

// The process that made the stand-in `name`, or 0 when it is no stand-in name.
long maker_of(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(stand_in_end)) return 0;
  const std::size_t mark = name.rfind(stand_in_mark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  long process = 0;
  std::size_t at = mark + stand_in_mark.size();
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
    if (process > 100000000) return 0;
    process = process * 10 + (name[at] - '0');
  }
  return at < name.size() && name[at] == '-' ? process : 0;
}

struct flock whole_file(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return lock;
}

// A stand-in belongs to a live run while the run's lock holds it, and while its maker lives
// (between the file's creation and its lock; a process number used again keeps it too).
bool of_a_live_run(int fd, long maker) {
  struct flock probe = whole_file(F_WRLCK);
  if (::fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK) return true;
  return ::kill(static_cast<pid_t>(maker), 0) == 0 || errno == EPERM;
}
}  // namespace

std::vector<std::string> remove_dead_stand_ins(const std::string& dir) {
  std::vector<std::string> removed;
  std::optional<std::vector<std::string>> names = directory_entries(dir);
  if (!names) return removed;
  for (const std::string& name : *names) {
    const long maker = maker_of(name);
    if (maker <= 0) continue;
    const std::string path = dir + "/" + name;
    unique_fd fd(retry_interrupted([&] {
      return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    file_status opened;
    if (!fd.is_open() || status_of_open_file(fd.get(), opened) != 0 || !opened.regular ||
        of_a_live_run(fd.get(), maker)) {
      continue;
    }
    if (take_back_name(path, opened)) removed.push_back(path);
  }
  if (!removed.empty()) sync_directory(dir);
  return removed;
}

private_file create_private_file(const std::string& dir, const std::string& stands_for,
                                 bool needs_link) {
  private_file file;
  if (!needs_link || can_link_descriptors()) {
    file.fd = unique_fd(retry_interrupted(
        [&] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
    if (file.fd.is_open()) return file;
    if (!lacks_unnamed_files(errno)) {
      file.error = errno;
      return file;
    }
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stand_in_name(dir, stands_for);
    file.fd = unique_fd(retry_interrupted([&] {
      return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (file.fd.is_open()) {
      struct flock lock = whole_file(F_WRLCK);
      ::fcntl(file.fd.get(), F_SETLK, &lock);  // a file system without locks: the maker's number
      // A name that cannot be removed at once stays known, for a later try.
      if (needs_link || ::unlink(name.c_str()) != 0) file.temp_name = name;
      return file;
    }
    if (errno != EEXIST) break;
  }
  file.error = errno;
  return file;
}

int link_private_file(const private_file& file, const std::string& path) {
  if (!file.temp_name.empty()) return rename_no_replace(file.temp_name, path);
  if (::linkat(file.fd.get(), "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  std::string by_proc = "/proc/self/fd/" + std::to_string(file.fd.get());
  if (retry_interrupted([&] {
        return ::linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
      }) == 0) {
    return 0;
  }
  return errno;
}

int replace_with_private_file(private_file& file, const std::string& path) {
  if (file.temp_name.empty()) {
    // An unnamed file cannot be renamed: it gets a fresh name beside `path` first.
    std::string temp;
    int error = EEXIST;
    const std::string dir = directory_of(path);
    const std::size_t slash = path.rfind('/');
    const std::string own = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      temp = stand_in_name(dir, own);
      error = link_private_file(file, temp);
    }
    if (error != 0) return error;
    file.temp_name = temp;
  }
  if (retry_interrupted([&] { return ::rename(file.temp_name.c_str(), path.c_str()); }) != 0) {
    int error = errno;
    // Kept when it cannot be removed now, so that close-down tries again.
    if (::unlink(file.temp_name.c_str()) == 0) file.temp_name.clear();
    return error;
  }
  file.temp_name.clear();
  return 0;
}

}  // namespace korvant
