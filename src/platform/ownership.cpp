#include "platform/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvant {

int give_ownership(int fd, const file_status& model) {
  mode_t mode = model.permissions & 0777;
  if (::fchown(fd, model.owner, model.group) != 0) {
    ::fchown(fd, static_cast<uid_t>(-1), model.group);
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_gid != model.group) {
    mode &= ~static_cast<mode_t>(070) | ((mode & 07) << 3);
  }
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

}  // namespace korvant
