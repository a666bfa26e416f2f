/*
 * Looks the number up with getpwuid_r, whose strings live in the local buffer until the returned
 * string copies the name.
 */
#include "platform/users.h"

#include <pwd.h>

#include <vector>

namespace korvant {

std::string user_name(std::uint32_t user) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(user);
}

}  // namespace korvant
