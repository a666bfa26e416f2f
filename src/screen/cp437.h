#pragma once

#include <string_view>

namespace korvant {

// The UTF-8 form of a code page 437 byte as the PC text screen shows it: 0x01 to 0x1F and 0x7F
// as their graphic glyphs (a CR as "♪", ESC as "←"), 0x80 to 0xFF as the code page's letters
// and box drawing (0xFB as "√", 0xFF as a no-break space), NUL as a blank.
std::string_view cp437_glyph(unsigned char byte);

// How the screen's cells reach a terminal or a transcript: as their code page 437 glyphs in
// UTF-8, or, where the locale's character set is not UTF-8, in plain ASCII.
enum class glyph_set { utf8, ascii };

// The text that shows `byte` in `glyphs`. In ASCII: printable ASCII as it is; the screen's own
// marks as stand-ins: "+" for the done mark "√" (0xFB), "#" and "-" for the progress bar's
// blocks "█" and "░" (0xDB, 0xB0); NUL and the no-break space (0xFF) as a blank; "?" for
// every other byte.
std::string_view screen_glyph(unsigned char byte, glyph_set glyphs);

}  // namespace korvant
