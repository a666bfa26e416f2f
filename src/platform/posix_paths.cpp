#include <cerrno>

#include "platform/paths.h"

namespace korvant {

// POSIX has no rename that refuses to replace.
int rename_no_replace(const std::string& from, const std::string& to) {
  return detail::rename_by_link(from, to);
}

// Nor one that swaps two names.
int swap_names(const std::string&, const std::string&) {
  return ENOSYS;
}

}  // namespace korvant
