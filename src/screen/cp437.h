#pragma once

#include <string_view>

namespace korvant {

// The UTF-8 form of a code page 437 byte as the PC text screen shows it: 0x01 to 0x1F and 0x7F
// as their graphic glyphs (a CR as "♪", ESC as "←"), 0x80 to 0xFF as the code page's letters
// and box drawing (0xFB as "√", 0xFF as a no-break space), NUL as a blank.
std::string_view cp437_glyph(unsigned char byte);

}  // namespace korvant
