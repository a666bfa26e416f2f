#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "screen/cp437.h"

namespace korvant {

// The 25 by 80 text screen, painted the way a terminal paints it. Every console write lands
// here first; the live and transcript views only show what this model holds. Cells hold code
// page 437 bytes. Rows and columns count from 1.
class screen_model {
 public:
  static constexpr int rows = 25;
  static constexpr int cols = 80;

  screen_model() { clear(); }

  // Blanks every cell and puts the cursor at row 1, column 1.
  void clear();
  // Moves the cursor; a position off the screen is brought to its nearest edge.
  void move_to(int row, int col);
  // Writes bytes at the cursor. A line end moves to column 1 of the next row; a tab moves to
  // the next column 1 + 8k without blanking what it passes; every other byte, control bytes
  // and NUL included, is painted as a cell. After column 80 the cursor waits, and the next
  // byte or tab first wraps to the next row; past row 25 the screen scrolls up.
  void put(std::string_view bytes);

  unsigned char cell(int row, int col) const { return cells_[row - 1][col - 1]; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }

  // One row in `glyphs`, with its trailing blanks removed.
  std::string row_text(int row, glyph_set glyphs = glyph_set::utf8) const;
  // Rows 1 to the row above the cursor, plus the cursor's row when it holds text, each
  // without trailing blanks and followed by "\n".
  std::string transcript(glyph_set glyphs = glyph_set::utf8) const;

  // The rows changed since the last call, as a bit mask (bit 0 for row 1).
  std::uint32_t take_changed_rows();

 private:
  void new_line();
  void paint(unsigned char byte);

  std::array<std::array<unsigned char, cols>, rows> cells_;
  int row_ = 1;
  int col_ = 1;
  bool wrap_pending_ = false;  // column 80 was written; the next byte starts a new row
  std::uint32_t changed_ = 0;
};

}  // namespace korvant
