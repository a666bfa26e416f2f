#include "platform/users.h"

namespace korvant {

// Windows gives files no owner numbers (give_owner keeps what there is), so none is named.
std::string user_name(std::uint32_t user) {
  return std::to_string(user);
}

}  // namespace korvant
