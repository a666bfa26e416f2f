#include "platform/extended_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <string_view>

namespace korvant {

namespace {
constexpr const char* access_acl = "system.posix_acl_access";

// Runs `call` (a size query, then a read into a buffer of that size) until the buffer holds
// all of it: the attributes may grow between the two calls.
template <typename Call>
int read_all(std::string& into, Call&& call) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    ssize_t size = call(nullptr, 0);
    if (size < 0) return errno;
    into.resize(static_cast<std::size_t>(size));
    size = call(into.data(), into.size());
    if (size >= 0) {
      into.resize(static_cast<std::size_t>(size));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

bool only_privileged_may_set(std::string_view name) {
  return name.starts_with("trusted.") || name.starts_with("security.");
}

bool unsupported(int error) {
  return error == ENOTSUP || error == ENOSYS;
}
}  // namespace

attribute_copy copy_extended_attributes(int from, int to) {
  attribute_copy result;
  std::string names;
  if (int error = read_all(
          names, [&](char* buffer, std::size_t size) { return ::flistxattr(from, buffer, size); });
      error != 0) {
    // A file system without extended attributes gave the original none to keep.
    if (!unsupported(error)) result.error = error;
    return result;
  }
  bool original_has_acl = false;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    original_has_acl |= name == access_acl;
    std::string value;
    if (int error = read_all(value,
                             [&](char* buffer, std::size_t size) {
                               return ::fgetxattr(from, name.c_str(), buffer, size);
                             });
        error != 0) {
      if (error == ENODATA) continue;  // removed meanwhile
      result.error = error;
      return result;
    }
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0) continue;
    if ((errno == EPERM || errno == EACCES) && only_privileged_may_set(name)) {
      result.dropped.push_back(name);
      continue;
    }
    result.error = errno;
    return result;
  }
  if (!original_has_acl && ::fremovexattr(to, access_acl) != 0 && errno != ENODATA &&
      !unsupported(errno)) {
    result.error = errno;
  }
  return result;
}

}  // namespace korvant
