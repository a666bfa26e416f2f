/*
 * Checks what the console leaves on the screen and what it sends down a pipe, with no terminal
 * needed. The silent mode is examined through model(), a grid of characters with a cursor, and the
 * transcript mode through the bytes read back from a pipe.
 */
#include "screen/console.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "screen/progress.h"
#include "support/test_system.h"

namespace korvant {
namespace {

// Two screens give equal strings only when their cells and cursors agree. Rows are joined without
// line ends, and a cursor at row 7, column 1 adds "@7,1".
std::string screen_of(const screen_model& s) {
  std::string all;
  for (int row = 1; row <= screen_model::rows; ++row) {
    for (int col = 1; col <= screen_model::cols; ++col) all += char(s.cell(row, col));
  }
  return all + "@" + std::to_string(s.cursor_row()) + "," + std::to_string(s.cursor_col());
}

// Every step of a running counter, painted one by one, must give the screen that the console
// ends with when it skips the steps that later ones paint over.
TEST(console, skipped_progress_steps_leave_the_same_screen) {
  std::mt19937 random(7);
  const std::string alphabet = "abc \t\n\r\x1b\xFB";
  for (int trial = 0; trial < 200; ++trial) {
    console shown(console::mode::silent);
    screen_model painted;
    shown.begin();
    for (int step = 0; step < 30; ++step) {
      // Every fifth step can draw up to eight digits, the others at most three, so shorter lines
      // can land on longer ones.
      std::string count = std::to_string(random() % (step % 5 == 0 ? 100000000 : 1000));
      std::string subject;
      int length = random() % 42;
      for (int i = 0; i < length; ++i) {
        subject += random() % 8 == 0 ? alphabet[random() % alphabet.size()] : 'x';
      }
      std::string line = count + "  " + subject;
      int row = 1 + random() % 25;
      // Order matters: the field at column 31 is blanked first, then the line from column 21 runs
      // over it.
      shown.progress({{row, 31, blank_field}, {row, 21, line}});
      painted.move_to(row, 31);
      painted.put(blank_field);
      painted.move_to(row, 21);
      painted.put(line);
    }
    ASSERT_EQ(screen_of(shown.model()), screen_of(painted)) << "trial " << trial;
  }
}

TEST(console, progress_rows_follow_the_layout) {
  console shown(console::mode::silent);
  progress_rows rows(shown);
  shown.begin();
  shown.print("\n\n\n\n\n Sorting file F.ato\n");
  rows.scan_started();
  rows.message_found(1, "Sb: #Subject one\n");
  rows.message_found(12, "Sb: #Subject two\n");
  // The subject appears without the "#" and the line end it was passed with.
  EXPECT_EQ(shown.model().row_text(7), " Reading in message 12  Sb: #Subject two");
  rows.scan_done(12);
  EXPECT_EQ(shown.model().row_text(7), "√Reading in messages  (12 messages to sort)");
  rows.sort_started();
  rows.message_placed(3, 1);
  EXPECT_EQ(shown.model().row_text(8), " Sorting messages....moving message 3 to position 1");
  rows.sort_done();
  rows.write_started();
  rows.message_written(12);
  EXPECT_EQ(shown.model().row_text(9), " Writing sorted file....writing message 12");
  rows.write_done();
  EXPECT_EQ(shown.model().row_text(8), "√Sorting messages");
  EXPECT_EQ(shown.model().row_text(9), "√Writing sorted file");
  EXPECT_EQ(shown.model().row_text(10), "√Done");
  EXPECT_EQ(shown.model().cursor_row(), 12);
}

TEST(console, transcript_mode_writes_no_control_sequence) {
  testing::pipe_ends pipe = testing::make_pipe();
  {
    console shown(console::mode::transcript, pipe.write);
    shown.begin();
    shown.write_at(2, 1, "A\x1b[2Jb");
    shown.end();
  }
  // With the write end closed, the read cannot wait for more output.
  testing::close_descriptor(pipe.write);
  char buf[256];
  long got = testing::read_descriptor(pipe.read, buf, sizeof buf);
  testing::close_descriptor(pipe.read);
  // A failed read counts as 0 bytes, since a negative count would become a huge length. The escape
  // character arrives as a visible arrow, and the position 2, 1 leaves no trace.
  EXPECT_EQ(std::string(buf, got > 0 ? got : 0), "\nA←[2Jb\n");
}

}  // namespace
}  // namespace korvant
