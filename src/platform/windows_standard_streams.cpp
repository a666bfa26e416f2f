#include <io.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/standard_streams.h"
#include "platform/windows_text.h"

namespace korvant {

namespace {
bool is_console(int fd, DWORD& mode) {
  return ::GetConsoleMode(windows::handle_of(fd), &mode) != 0;
}
}  // namespace

bool fill_closed_standard_streams(std::array<bool, 3>& closed) {
  for (int fd = standard_input; fd <= standard_error; ++fd) {
    closed[fd] = windows::handle_of(fd) == INVALID_HANDLE_VALUE ||
                 windows::handle_of(fd) == reinterpret_cast<HANDLE>(-2);  // no console
    if (!closed[fd]) continue;
    int error = 0;
    const int null = windows::open_file("NUL", fd == standard_input ? GENERIC_READ : GENERIC_WRITE,
                                        OPEN_EXISTING, 0, error);
    if (null < 0) return false;
    if (null != fd && (::_dup2(null, fd) != 0 || ::_close(null) != 0)) return false;
  }
  return true;
}

int close_standard_output() {
  return ::_close(standard_output) == 0 ? 0 : errno;
}

bool same_terminal(int a, int b) {
  DWORD mode = 0;
  return is_console(a, mode) && is_console(b, mode);  // a process has one console at most
}

terminal_size size_of_terminal(int fd) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(windows::handle_of(fd), &info)) return {};
  return {info.srWindow.Bottom - info.srWindow.Top + 1,
          info.srWindow.Right - info.srWindow.Left + 1};
}

void adopt_user_locale() {
  std::setlocale(LC_ALL, "");
}

// As on POSIX, the first of LC_ALL, LC_CTYPE and LANG that is set names the character set
// (a POSIX shell on Windows sets them). Without them: UTF-8 where the system's code page is,
// and where standard output is the console, which takes the text as UTF-16 (write_all).
bool locale_charset_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower(value);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  DWORD mode = 0;
  return ::GetACP() == CP_UTF8 || ::GetConsoleOutputCP() == CP_UTF8 ||
         is_console(standard_output, mode);
}

// The console of Windows 10 and later takes them once asked to; an older one refuses, and
// the screen goes out as plain lines.
bool takes_cursor_sequences(int fd) {
  constexpr DWORD terminal_sequences = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  const char* term = std::getenv("TERM");
  DWORD mode = 0;
  return is_console(fd, mode) && (term == nullptr || std::strcmp(term, "dumb") != 0) &&
         ((mode & terminal_sequences) != 0 ||
          ::SetConsoleMode(windows::handle_of(fd), mode | terminal_sequences) != 0);
}

}  // namespace korvant
