#pragma once

#include <array>

namespace korvant {

inline constexpr int standard_input = 0;
inline constexpr int standard_output = 1;
inline constexpr int standard_error = 2;

// Gives each closed standard stream (0, 1, 2) the null device, so that the first file opened
// cannot take its number and receive the screen or the sorted output. `closed[n]` tells
// whether stream n was closed. False when a closed one could not be given the null device.
bool fill_closed_standard_streams(std::array<bool, 3>& closed);

// Closes standard output and returns 0 or the error number that the close reports: a file
// system may only tell at the close that it could not keep what was written (as coreutils'
// close_stdout knows). Nothing may write to standard output afterwards.
int close_standard_output();

// Whether `a` and `b` are both the same terminal, such as standard output and standard error
// of a run in a terminal window.
bool same_terminal(int a, int b);

// The size of the terminal at `fd` as the terminal tells it; zeros where `fd` is no terminal
// or the terminal does not know its size.
struct terminal_size {
  int rows = 0;
  int cols = 0;
};
terminal_size size_of_terminal(int fd);

// Takes the locale that the environment names (LC_ALL, LC_CTYPE, LANG, ...) for the rest of
// the process, as a GNU tool does at its start; before any thread starts, since it changes
// what every thread sees. A locale that the system does not have leaves the "C" locale.
void adopt_user_locale();

// Whether the character set of the locale in use is UTF-8, so that a terminal in it shows
// text other than ASCII as UTF-8.
bool locale_charset_is_utf8();

// Whether `fd` is a terminal that takes the VT100 sequences which move the cursor, clear the
// screen and hide the cursor: a terminal whose TERM names one other than "dumb".
bool takes_cursor_sequences(int fd);

}  // namespace korvant
