/*
 * Copies strerror's text into a string, so later calls cannot change it.
 */
#include <cstring>

#include "platform/file_error.h"

namespace korvant {

std::string error_text(int error) {
  return std::strerror(error);
}

}  // namespace korvant
