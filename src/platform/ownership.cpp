/*
 * Puts a model's owner, group and permission bits on an open file, reading the ownership back to
 * report what took effect.
 */
#include "platform/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvant {

ownership_kept give_owner(int fd, const file_status& model) {
  if (::fchown(fd, model.owner, model.group) != 0) {
    ::fchown(fd, static_cast<uid_t>(-1), model.group);
  }
  file_status now;
  if (status_of_open_file(fd, now) != 0) return {};
  return {now.owner == model.owner, now.group == model.group};
}

int give_permissions(int fd, const file_status& model, bool group_kept) {
  mode_t mode = model.permissions & 0777;
  // Group keeps only bits that others have too: 0664 becomes 0644, 0640 becomes 0600.
  if (!group_kept) mode &= ~static_cast<mode_t>(070) | ((mode & 07) << 3);
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

}  // namespace korvant
