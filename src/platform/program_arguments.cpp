#include "platform/program_arguments.h"

namespace korvant {

// POSIX hands over the bytes typed, which are the names as the file system holds them.
std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace korvant
