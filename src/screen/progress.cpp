/*
 * Words the screen rows of three phases: scanning on row 7, sorting on row 8 and writing on row 9.
 * Each phase puts up an opening text, then sends running counts through console::progress(), and
 * finally blanks its row for the closing text. The count methods share line_ as a buffer without a
 * lock, so they must not run at the same time.
 */
#include "screen/progress.h"

#include <charconv>

namespace korvant {

namespace {
void append_number(std::string& line, std::uint64_t n) {
  // The largest 64-bit number has 20 digits, so the conversion always fits and its error code
  // needs no check.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, n);
  line.append(digits, result.ptr);
}

std::string done_line(std::string_view text) {
  std::string line(1, done_mark);
  line.append(text).append(blank_field);
  return line;
}

// A finished phase's row holds its closing text alone: a running count that grew longer than
// the text must leave no digits behind it.
void blank_row(console& screen, int row) {
  screen.write_at(row, 1, std::string(screen_model::cols, ' '));
}
}  // namespace

void progress_rows::scan_started() {
  // This text goes to the cursor and is 20 characters long, so the count at column 21 follows it
  // only if the cursor stood at row 7, column 1.
  screen_.print(" Reading in message ");
}

void progress_rows::message_found(std::uint64_t message_count, std::string_view subject_preview) {
  line_.clear();
  append_number(line_, message_count);
  line_ += "  ";
  line_ += subject_preview;
  // The blank goes first so that it wipes the tail of a longer earlier preview before the new text
  // is laid over it.
  screen_.progress({{7, 31, blank_field}, {7, 21, line_}});
}

void progress_rows::scan_done(std::uint64_t message_count) {
  blank_row(screen_, 7);
  screen_.write_at(7, 1, done_line("Reading in messages    "));
  std::string count = "(";
  count.append(std::to_string(message_count)).append(" messages to sort)");
  screen_.write_at(7, 23, count);
}

void progress_rows::sort_started() {
  screen_.write_at(8, 2, "Sorting messages....moving message ");
}

void progress_rows::message_placed(std::uint64_t record, std::uint64_t position) {
  line_.clear();
  append_number(line_, record);
  line_ += " to position ";
  append_number(line_, position);
  screen_.progress({{8, 52, blank_field}, {8, 37, line_}});
}

void progress_rows::sort_done() {
  blank_row(screen_, 8);
  screen_.write_at(8, 1, done_line("Sorting messages    "));
}

void progress_rows::write_started() {
  screen_.write_at(9, 2, "Writing sorted file....writing message 1");
}

void progress_rows::message_written(std::uint64_t count) {
  line_.clear();
  append_number(line_, count);
  // Column 41 is where the "1" of the opening text stands, so the first count replaces it.
  screen_.progress({{9, 41, line_}});
}

void progress_rows::write_done() {
  blank_row(screen_, 9);
  screen_.write_at(9, 1, done_line("Writing sorted file    "));
  screen_.write_at(10, 1, std::string(1, done_mark) + "Done  ");
  screen_.print("\n");
  screen_.print("\n");
}

}  // namespace korvant
