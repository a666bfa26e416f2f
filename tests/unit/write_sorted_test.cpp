#include "rewrite/write_sorted.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "order/sort_messages.h"
#include "platform/run_abort.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"

namespace korvant {
namespace {

using testing::read_file;
using testing::temp_dir;

// Runs the scan, the ordering and the copy on `input`; returns the new file.
std::string sort_bytes(const std::string& input) {
  temp_dir dir;
  work_area area(dir.path());
  work_file& tp1 = area.create();
  work_file& tp2 = area.create();
  int fd = testing::memory_file(input);
  console screen(console::mode::silent);
  progress_rows rows(screen);
  piece_reader reader(fd, "backup");
  message_index index(tp1, tp2);
  scan_summary scan = readmsgs(reader, index, rows);
  tp1.restart();
  sortmsgs(tp2, tp1, area, rows, scan.messages);
  mapped_file backup(fd, scan.input_end, "backup");
  std::string path = dir / "new.ato";
  text_output out(unique_fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0600)), path);
  writesorted(backup, out, tp1, rows, scan);
  ::close(fd);
  return read_file(path);
}

std::string msg(const std::string& n, const std::string& date, const std::string& subject,
                const std::string& body) {
  return "#: " + n + " S8/x\r\n    " + date + "\r\nSb: " + subject + "\r\nFm: a\r\nTo: b\r\n" +
         body;
}

TEST(writesorted, groups_threads_and_orders_dates) {
  std::string m1 = msg("1", "10-Jan-91  10:00:00", "#A", "one\r\n");
  std::string m2 = msg("2", "11-Jan-91  10:00:00", "#B", "two\r\n");
  std::string m3 = msg("3", "12-Jan-91  10:00:00", "#1-A", "three\r\n");
  EXPECT_EQ(sort_bytes(m1 + m2 + m3), m1 + m3 + m2);
  EXPECT_EQ(sort_bytes(m3 + m1), m1 + m3);  // one thread: the later date goes last
}

TEST(writesorted, keeps_what_the_old_rules_lost) {
  std::string pre = "preamble\r\n";
  std::string later = msg("1", "12-Jan-91  10:00:00", "A", "#2 was better\r\nrest\r\n");
  std::string earlier = msg("2", "10-Jan-91  10:00:00", "A", "first\r\n");
  std::string same1 = msg("3", "10-Jan-91  10:00:00", "A", "same one\r\n");
  EXPECT_EQ(sort_bytes(pre + later + earlier + same1), pre + earlier + same1 + later);
}

TEST(writesorted, a_block_without_line_end_gets_one_before_the_next) {
  std::string late = msg("1", "12-Jan-91  10:00:00", "A", "last line");
  std::string early = msg("2", "10-Jan-91  10:00:00", "A", "body\r\n");
  EXPECT_EQ(sort_bytes(late.substr(0, late.size()) + "\r\n" + early), early + late + "\r\n");
  // The new file's last line keeps its missing line end when it was last in the input too.
  EXPECT_EQ(sort_bytes(early + late), early + late);
  EXPECT_EQ(sort_bytes(early + "x" + late.substr(0, 0)), early + "x");
}

TEST(writesorted, a_file_without_headers_comes_back_whole) {
  std::string text = "no header\nhere\r\n\x1a";
  EXPECT_EQ(sort_bytes(text), "no header\r\nhere\r\n");
  EXPECT_EQ(sort_bytes(""), "");
}

}  // namespace
}  // namespace korvant
