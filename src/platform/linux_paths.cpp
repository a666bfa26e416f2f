/*
 * Renames with renameat2(), whose flags let the kernel check or exchange the names in one step,
 * with no gap for another program.
 */
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace korvant {

int rename_no_replace(const std::string& from, const std::string& to) {
  if (retry_interrupted([&] {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
      }) == 0) {
    return 0;
  }
  // Only these two errors lead to the fallback; EEXIST goes straight to the caller.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return detail::rename_by_link(from, to);
}

int swap_names(const std::string& a, const std::string& b) {
  if (retry_interrupted([&] {
        return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      }) == 0) {
    return 0;
  }
  return errno;
}

}  // namespace korvant
