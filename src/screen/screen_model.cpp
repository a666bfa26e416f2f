/*
 * Paints bytes into a grid of cells at a cursor and turns rows back into text. put() handles line
 * ends and tabs itself and passes other bytes to paint(), and all three go through new_line() when
 * the row has to change. Changed rows collect in changed_ until take_changed_rows() hands them
 * over and clears them.
 */
#include "screen/screen_model.h"

#include <algorithm>

namespace korvant {

namespace {
// Bits 0 to 24 set, one for each of the 25 rows; the 32-bit mask needs `rows` to stay below 32.
constexpr std::uint32_t all_rows = (std::uint32_t{1} << screen_model::rows) - 1;
constexpr int tab_width = 8;

bool is_blank(unsigned char cell) {
  return cell == ' ' || cell == '\0';
}
}  // namespace

void screen_model::clear() {
  for (auto& line : cells_) line.fill(' ');
  row_ = col_ = 1;
  wrap_pending_ = false;
  changed_ = all_rows;
}

void screen_model::move_to(int row, int col) {
  row_ = std::clamp(row, 1, rows);
  col_ = std::clamp(col, 1, cols);
  wrap_pending_ = false;
}

void screen_model::new_line() {
  wrap_pending_ = false;
  col_ = 1;
  if (row_ < rows) {
    ++row_;
    return;
  }
  // Scrolling shifts the text of every row, so the whole screen counts as changed; the cursor
  // stays on the last row.
  std::move(cells_.begin() + 1, cells_.end(), cells_.begin());
  cells_.back().fill(' ');
  changed_ = all_rows;
}

void screen_model::paint(unsigned char byte) {
  if (wrap_pending_) new_line();
  cells_[row_ - 1][col_ - 1] = byte;
  changed_ |= std::uint32_t{1} << (row_ - 1);
  // Waiting here keeps a full row 25 from scrolling early, and makes 80 bytes and a line end
  // advance one row, not two.
  if (col_ == cols) {
    wrap_pending_ = true;
  } else {
    ++col_;
  }
}

void screen_model::put(std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      new_line();
    } else if (byte == '\t') {
      if (wrap_pending_) new_line();
      // From column 1 to 9, from 9 to 17; from 73 the sum is 81, held at 80, where the next byte
      // is then painted.
      col_ = std::min(cols, (col_ - 1) / tab_width * tab_width + tab_width + 1);
    } else {
      paint(byte);
    }
  }
}

std::string screen_model::row_text(int row, glyph_set glyphs) const {
  const auto& line = cells_[row - 1];
  int used = cols;
  while (used > 0 && is_blank(line[used - 1])) --used;
  std::string text;
  for (int i = 0; i < used; ++i) text += screen_glyph(line[i], glyphs);
  return text;
}

std::string screen_model::transcript(glyph_set glyphs) const {
  int last = row_ - 1;
  if (!row_text(row_).empty()) last = row_;
  std::string text;
  for (int row = 1; row <= last; ++row) text += row_text(row, glyphs) + "\n";
  return text;
}

std::uint32_t screen_model::take_changed_rows() {
  std::uint32_t changed = changed_;
  changed_ = 0;
  return changed;
}

}  // namespace korvant
