#include "platform/private_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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
}  // namespace

private_file create_private_file(const std::string& dir, const std::string& name_prefix,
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
    std::string name = name_prefix + random_digits();
    file.fd = unique_fd(retry_interrupted([&] {
      return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }));
    if (file.fd.is_open()) {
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
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      temp = path + ".zqp" + random_digits();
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
