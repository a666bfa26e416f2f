#pragma once

#include "platform/file_status.h"

namespace korvant {

// Which of a model file's owner and group a new file could be given.
struct ownership_kept {
  bool owner = false;
  bool group = false;
};

// Gives the file open at `fd` the owner and group of `model` where the system allows them
// (only a privileged process may give a file away); no failure is an error. What the file
// could not be given, or what cannot be told, counts as not kept.
ownership_kept give_owner(int fd, const file_status& model);

// Gives the file open at `fd` the permission bits of `model`; where its group is not
// `model`'s, the group gets no more access than `model` gave everyone else. Returns 0 or the
// error number.
int give_permissions(int fd, const file_status& model, bool group_kept);

}  // namespace korvant
