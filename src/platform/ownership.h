#pragma once

#include "platform/file_status.h"

namespace korvant {

// Gives the file open at `fd` the owner and group of `model` where the system allows them,
// and its permission bits; a group that cannot be kept gets no more access than `model` gave
// everyone else. Returns 0 or the error number of the failed permission change (an owner or
// group that cannot be given is no failure).
int give_ownership(int fd, const file_status& model);

}  // namespace korvant
