#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "screen/console.h"

namespace korvant {

// The blanking string: printed behind or over earlier texts to wipe them.
inline constexpr std::string_view blank_field = "                                        ";
// Code page 437's "√", which starts the row of every finished phase.
inline constexpr char done_mark = '\xFB';

// The progress rows of a run: row 7 while scanning, 8 while ordering, 9 while writing and
// 10 at the end. The layout lives here so that the phases only say what happened.
class progress_rows {
 public:
  explicit progress_rows(console& screen) : screen_(screen) {}

  void scan_started();
  // `subject_preview` is the first 40 characters of the subject piece, its line end included when
  // it lies within them; it is shown as it stands.
  void message_found(std::uint64_t message_count, std::string_view subject_preview);
  void scan_done(std::uint64_t message_count);

  void sort_started();
  // The message that was `record`-th in the file is placed at `position`.
  void message_placed(std::uint64_t record, std::uint64_t position);
  void sort_done();

  void write_started();
  void message_written(std::uint64_t count);
  // The closing lines, to be shown only once the new file is complete.
  void write_done();

 private:
  console& screen_;
  std::string line_;
};

}  // namespace korvant
