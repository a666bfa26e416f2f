#include "platform/standard_streams.h"

#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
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

int close_standard_output() {
  // Linux releases the descriptor even when close fails, so there is no second try; an
  // interruption is the signal's business, which the run looks at on its own.
  if (::close(standard_output) == 0 || errno == EINTR) return 0;
  return errno;
}

bool same_terminal(int a, int b) {
  struct stat sa, sb;
  return ::isatty(a) != 0 && ::isatty(b) != 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         sa.st_rdev == sb.st_rdev;
}

terminal_size size_of_terminal(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

void adopt_user_locale() {
  std::setlocale(LC_ALL, "");
}

bool locale_charset_is_utf8() {
  const char* charset = ::nl_langinfo(CODESET);
  return charset != nullptr &&
         (::strcasecmp(charset, "UTF-8") == 0 || ::strcasecmp(charset, "utf8") == 0);
}

bool takes_cursor_sequences(int fd) {
  const char* term = std::getenv("TERM");
  return ::isatty(fd) != 0 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

}  // namespace korvant
