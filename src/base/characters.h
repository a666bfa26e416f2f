#pragma once

namespace korvant {

// The character classes of message files: A to Z and a to z are letters, 0 to 9 digits;
// every other byte, each one above 127 included, is neither.
inline bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace korvant
