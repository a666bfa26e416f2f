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

// Whether `fd` is a terminal that takes the VT100 sequences which move the cursor, clear the
// screen and hide the cursor: a terminal whose TERM names one other than "dumb".
bool takes_cursor_sequences(int fd);

}  // namespace korvant
