/*
 * Feeds strings to a fresh screen_model in each test and compares the rows, cursor or transcript
 * it reports. Rows and columns count from 1, and row text comes back without trailing blanks.
 * Control bytes take two paths: newline and tab move the cursor, while others, such as carriage
 * return and escape, are stored as visible cells.
 */
#include "screen/screen_model.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/cp437.h"

namespace korvant {
namespace {

TEST(screen_model, line_end_moves_to_column_one_of_the_next_row) {
  screen_model s;
  s.put("ab\ncd");
  EXPECT_EQ(s.row_text(1), "ab");
  EXPECT_EQ(s.row_text(2), "cd");
  EXPECT_EQ(s.cursor_row(), 2);
  EXPECT_EQ(s.cursor_col(), 3);
}

TEST(screen_model, tab_moves_to_the_next_stop_without_blanking) {
  screen_model s;
  s.put("abcdefghijk");
  s.move_to(1, 1);
  // X lands in column 1 and the tab goes from column 2 to column 9, so Y replaces "i" while "b" to
  // "h" stay.
  s.put("X\tY");
  EXPECT_EQ(s.row_text(1), "XbcdefghYjk");
  s.move_to(1, 78);
  s.put("\t");
  EXPECT_EQ(s.cursor_col(), 80);  // no stop past column 80
}

TEST(screen_model, column_80_waits_for_the_next_character_to_wrap) {
  screen_model s;
  s.move_to(3, 80);
  s.put("A");
  EXPECT_EQ(s.cursor_row(), 3);
  s.put("\n");  // only one row down, not two
  EXPECT_EQ(s.cursor_row(), 4);
  EXPECT_EQ(s.cursor_col(), 1);
  s.move_to(5, 80);
  s.put("BC");
  EXPECT_EQ(s.row_text(5), std::string(79, ' ') + "B");
  EXPECT_EQ(s.row_text(6), "C");
  // D leaves a wrap pending, which the tab carries out first: it starts from row 8, column 1, and
  // E lands in column 9.
  s.move_to(7, 80);
  s.put("D\tE");
  EXPECT_EQ(s.row_text(8), "        E");
}

TEST(screen_model, scrolls_past_row_25) {
  screen_model s;
  for (int i = 1; i <= 26; ++i) s.put("line " + std::to_string(i) + "\n");
  EXPECT_EQ(s.row_text(1), "line 3");
  EXPECT_EQ(s.row_text(24), "line 26");
  EXPECT_EQ(s.cursor_row(), 25);
}

TEST(screen_model, cells_show_as_code_page_437_glyphs) {
  screen_model s;
  // The NUL is appended separately and shows as a blank; the closing "x" keeps that blank from
  // being trimmed.
  s.put(std::string("\xFB\r\x1b\x01\x7f\xff", 6) + std::string(1, '\0') + "x");
  EXPECT_EQ(s.row_text(1), "√♪←☺⌂\u00a0 x");
  EXPECT_EQ(cp437_glyph(0xB0), "░");
  EXPECT_EQ(cp437_glyph(0xE1), "ß");
}

// Outside a UTF-8 locale: the screen's own marks as ASCII stand-ins, every other byte that
// is not printable ASCII as "?", so that nothing above 127 reaches the terminal.
TEST(screen_model, cells_show_as_ascii_stand_ins_outside_utf8) {
  const struct {
    unsigned char byte;
    const char* shown;
  } cases[] = {
      {'A', "A"}, {' ', " "},  {'~', "~"},  {0xFB, "+"}, {0xDB, "#"}, {0xB0, "-"},
      {0, " "},   {0xFF, " "}, {0x1b, "?"}, {0x7f, "?"}, {0x0d, "?"}, {0xE1, "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen_glyph(c.byte, glyph_set::ascii), c.shown) << int(c.byte);
    EXPECT_EQ(screen_glyph(c.byte, glyph_set::utf8), cp437_glyph(c.byte)) << int(c.byte);
  }
  screen_model s;
  // The literal is split because a hex escape would also take in the "D" of "Done".
  s.put(
      "\xFB"
      "Done \xE1\n");
  EXPECT_EQ(s.transcript(glyph_set::ascii), "+Done ?\n");
  EXPECT_EQ(s.transcript(), "√Done ß\n");
}

TEST(screen_model, transcript_holds_rows_up_to_the_cursor) {
  screen_model s;
  s.put("\nbanner   \n\n");
  EXPECT_EQ(s.transcript(), "\nbanner\n\n");
  s.put("text");
  EXPECT_EQ(s.transcript(), "\nbanner\n\ntext\n");
}

}  // namespace
}  // namespace korvant
