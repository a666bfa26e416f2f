#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "index/records.h"
#include "pipeline/sort_pipeline.h"
#include "run/quoting.h"

namespace korvant {

// A date key as a reader wants it: "1991-06-15 09:05:07" when all twelve characters are
// digits (two-digit years 50 to 99 are 1950 to 1999, 00 to 49 are 2000 to 2049), otherwise
// the twelve characters as they stand, each shown as the PC screen shows it.
std::string readable_date(const date_key& date);

// Bytes as the PC screen shows them: printable ASCII as it is, everything else (tabs,
// escapes, bytes above 127) as its code page 437 glyph, so that a listing can neither steer
// a terminal nor break its own tab-separated columns.
std::string screen_text(std::string_view bytes);

// Writes the thread listing to a descriptor, one tab-separated line per thread: number,
// message count, oldest and newest date, subject key; with a `file_column`, the file's name
// before them (quoted where it holds a control byte, a tab among them, as every name outside
// the screen is), so that the listings of several files make one table.
class thread_list_writer {
 public:
  explicit thread_list_writer(int fd, const std::optional<std::string>& file_column = {})
      : fd_(fd), file_column_(file_column ? quoted_name(*file_column) + "\t" : "") {}

  void thread(const thread_listing& t);
  // Writes out what is buffered; returns 0 or the error number of the failed write.
  int finish();

 private:
  int flush();

  int fd_;
  std::string file_column_;  // with its tab; empty for a single file
  std::string buffer_;
  int error_ = 0;
};

}  // namespace korvant
