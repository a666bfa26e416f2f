#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace korvant {

bool fill_closed_standard_streams(std::array<bool, 3>& closed) {
  for (int fd = standard_input; fd <= standard_error; ++fd) {
    closed[fd] = ::fcntl(fd, F_GETFD) < 0;
    // The lowest free number is the closed one: open() takes it.
    if (closed[fd] && ::open("/dev/null", fd == standard_input ? O_RDONLY : O_WRONLY) != fd) {
      return false;
    }
  }
  return true;
}

bool takes_cursor_sequences(int fd) {
  const char* term = std::getenv("TERM");
  return ::isatty(fd) != 0 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace korvant
