#include "platform/private_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/file_status.h"
#include "platform/paths.h"
#include "platform/stand_ins.h"

namespace korvant {

namespace {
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

long stand_ins::this_process() {
  return static_cast<long>(::getpid());
}

std::vector<std::string> remove_dead_stand_ins(const std::string& dir) {
  std::vector<std::string> removed;
  std::optional<std::vector<std::string>> names = directory_entries(dir);
  if (!names) return removed;
  for (const std::string& name : *names) {
    const long maker = stand_ins::maker_of(name);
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

private_file stand_ins::create(const std::string& dir, const std::string& stands_for,
                               bool needs_link) {
  private_file file;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = fresh_name(dir, stands_for);
    file.fd = unique_fd(retry_interrupted([&] {
      return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (file.fd.is_open()) {
      // Shared, as a run's mark is: a new file linked in under the message file's name reads
      // to a second run as the first one's mark, until the first one's close-down.
      struct flock lock = whole_file(F_RDLCK);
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
  return stand_ins::link_unnamed(file.fd.get(), path);
}

int name_private_file(private_file& file, const std::string& path) {
  if (!file.temp_name.empty()) return 0;
  std::string temp;
  int error = EEXIST;
  const std::string dir = directory_of(path);
  const std::size_t slash = path.rfind('/');
  const std::string own = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    temp = stand_ins::fresh_name(dir, own);
    error = link_private_file(file, temp);
  }
  if (error == 0) file.temp_name = temp;
  return error;
}

int replace_with_private_file(private_file& file, const std::string& path) {
  // An unnamed file cannot be renamed: it gets a name first.
  if (int error = name_private_file(file, path); error != 0) return error;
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
