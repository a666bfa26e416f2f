/*
 * Makes and links unnamed files with O_TMPFILE. create_private_file() hands over to
 * stand_ins::create() when the file system lacks them or when a link is needed but descriptors
 * cannot be linked; link_unnamed() later names an unnamed file through its descriptor.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/private_file.h"
#include "platform/stand_ins.h"

namespace korvant {

namespace {
// O_TMPFILE files get their name through their descriptor: directly with the privilege that
// AT_EMPTY_PATH needs, or through /proc otherwise.
bool can_link_descriptors() {
  return ::geteuid() == 0 || ::access("/proc/self/fd", X_OK) == 0;
}

bool lacks_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}
}  // namespace

std::uint64_t stand_ins::random_number() {
  std::uint64_t value = 0;
  // Does not wait for the random pool: if it is not ready, the process number and a stack address
  // are mixed instead.
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != sizeof value) {
    value = static_cast<std::uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ull ^
            reinterpret_cast<std::uintptr_t>(&value);
  }
  return value;
}

private_file create_private_file(const std::string& dir, const std::string& stands_for,
                                 bool needs_link) {
  if (!needs_link || can_link_descriptors()) {
    private_file file;
    file.fd = unique_fd(retry_interrupted(
        [&] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
    if (file.fd.is_open()) return file;
    // A real failure, such as a missing directory, is reported at once; only lack of support leads
    // to the fallback.
    if (!lacks_unnamed_files(errno)) {
      file.error = errno;
      return file;
    }
  }
  return stand_ins::create(dir, stands_for, needs_link);
}

int stand_ins::link_unnamed(int fd, const std::string& path) {
  if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return 0;
  // The name is taken, so the way through /proc could not succeed either.
  if (errno == EEXIST) return EEXIST;
  std::string by_proc = "/proc/self/fd/" + std::to_string(fd);
  if (retry_interrupted([&] {
        return ::linkat(AT_FDCWD, by_proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
      }) == 0) {
    return 0;
  }
  return errno;
}

}  // namespace korvant
