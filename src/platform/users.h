#pragma once

#include <cstdint>
#include <string>

namespace korvant {

// The name of the user with this number, or the number itself where none is known.
std::string user_name(std::uint32_t user);

}  // namespace korvant
