/*
 * Checks what readmsgs writes when it indexes a message file: one sort_record per message in one
 * work file, the thread names in another, and a summary. Each test joins its input from message()
 * blocks and plain text and sends it through index_bytes(), which runs the pass on a file in
 * memory and a silent console. The collected records, thread list, summary and status row are then
 * compared with the expected ones.
 */
#include "index/message_index.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/memory_file.h"
#include "support/temp_dir.h"

namespace korvant {
namespace {

using testing::temp_dir;

struct indexed {
  scan_summary summary;
  std::vector<sort_record> records;
  std::string thread_list;
  std::string screen_row7;
};

indexed index_bytes(const std::string& bytes) {
  temp_dir dir;
  work_area area(dir.path());
  work_file& tp1 = area.create();
  work_file& tp2 = area.create();
  int fd = testing::memory_file(bytes);
  piece_reader reader(fd, "backup");
  console screen(console::mode::silent);
  progress_rows rows(screen);
  screen.scrinit();
  // The status line is read back from row 7 below, so these six line ends decide where it lands.
  screen.print("\n\n\n\n\n\n");
  message_index index(tp1, tp2);
  indexed result;
  result.summary = readmsgs(reader, index, rows);
  ::close(fd);
  // The pass wrote both work files, so each is rewound before it is read back.
  tp2.rewind();
  sort_record r;
  while (tp2.read(&r, sizeof r) == sizeof r) result.records.push_back(r);
  tp1.rewind();
  char c;
  while (tp1.read(&c, 1) == 1) result.thread_list += c;
  result.screen_row7 = screen.model().row_text(7);
  return result;
}

std::string message(const std::string& number, const std::string& date, const std::string& subject,
                    const std::string& body = "text") {
  return "#: " + number + " S8/Tech\r\n    " + date + "\r\nSb: " + subject +
         "\r\nFm: A 1,1\r\nTo: all\r\n\r\n" + body + "\r\n\r\n";
}

// "#Thread A" and "#1-Thread A" are one subject: both land in thread 1, and the list holds the
// name once, without the mark.
TEST(message_index, numbers_threads_by_their_first_messages) {
  std::string file = message("1", "10-Jan-91  10:00:00", "#Thread A") +
                     message("2", "11-Jan-91  10:00:00", "#Thread B") +
                     message("3", "12-Jan-91  10:00:00", "#1-Thread A");
  indexed x = index_bytes(file);
  ASSERT_EQ(x.records.size(), 3u);
  EXPECT_EQ(x.records[0].thread, 1u);
  EXPECT_EQ(x.records[1].thread, 2u);
  EXPECT_EQ(x.records[2].thread, 1u);
  EXPECT_EQ(std::string(x.records[2].daterec.begin(), x.records[2].daterec.end()), "910112100000");
  EXPECT_EQ(x.thread_list, "Thread A\nThread B\n");
  EXPECT_EQ(x.summary.messages, 3u);
  EXPECT_EQ(x.screen_row7, "√Reading in messages  (3 messages to sort)");
}

TEST(message_index, extents_cover_the_input_after_the_preamble) {
  std::string preamble = "Captured on 1 May\r\n\r\n";
  // The body line "#2 was better" begins with "#" but must not start a message, so m1 stays one
  // record.
  std::string m1 = message("1", "10-Jan-91  10:00:00", "A", "#2 was better\r\nreally");
  std::string broken = "#: 9 S8/Tech\r\n    11-Jan-91  10:00:00\r\nSb: lost\r\n\r\n";
  std::string m2 = message("2", "12-Jan-91  10:00:00", "B");
  std::string tail = "no line end";
  // "\x1a" stands apart from "after" because a hex escape would take the "a" and "f" as more
  // digits. The extents must stop before this Ctrl-Z.
  indexed x = index_bytes(preamble + m1 + broken + m2 + tail + "\x1a" + "after");
  ASSERT_EQ(x.records.size(), 2u);
  EXPECT_EQ(x.summary.preamble_end, preamble.size());
  EXPECT_EQ(x.records[0].offset, preamble.size());
  // The incomplete header travels with the message before it.
  EXPECT_EQ(x.records[0].length, m1.size() + broken.size());
  EXPECT_EQ(x.records[1].offset, preamble.size() + m1.size() + broken.size());
  EXPECT_EQ(x.records[1].length, m2.size() + tail.size());
  EXPECT_EQ(x.summary.input_end, (preamble + m1 + broken + m2 + tail).size());
  EXPECT_EQ(x.records[0].start, 3u);
  EXPECT_EQ(x.records[1].seq, 2u);
}

TEST(message_index, a_file_without_headers_is_all_preamble) {
  indexed x = index_bytes("just text\r\n#: 1 but nothing more\r\n");
  EXPECT_TRUE(x.records.empty());
  EXPECT_EQ(x.summary.preamble_end, x.summary.input_end);
  EXPECT_EQ(x.screen_row7, "√Reading in messages  (0 messages to sort)");
}

TEST(message_index, thread_numbers_pass_999) {
  std::string file;
  for (int i = 1; i <= 1001; ++i) {
    file += message(std::to_string(i), "10-Jan-91  10:00:00", "Subject " + std::to_string(i));
  }
  // The 1002nd message repeats the tenth subject and must rejoin thread 10, though "Subject 100"
  // and "Subject 1000" begin with the same text.
  file += message("9999", "10-Jan-91  10:00:00", "Subject 10");
  indexed x = index_bytes(file);
  ASSERT_EQ(x.records.size(), 1002u);
  EXPECT_EQ(x.records[9].thread, 10u);
  EXPECT_EQ(x.records[99].thread, 100u);
  EXPECT_EQ(x.records[1000].thread, 1001u);
  EXPECT_EQ(x.records[1001].thread, 10u);
}

TEST(message_index, subjects_without_letters_share_one_thread) {
  std::string file = message("1", "10-Jan-91  10:00:00", "A") +
                     message("2", "10-Jan-91  10:00:00", "#123") +
                     message("3", "10-Jan-91  10:00:00", "456-789");
  indexed x = index_bytes(file);
  ASSERT_EQ(x.records.size(), 3u);
  EXPECT_EQ(x.records[1].thread, 2u);
  EXPECT_EQ(x.records[2].thread, 2u);
  // "#123" and "456-789" leave no text for a thread name, so both share an empty one, the blank
  // second line of the list.
  EXPECT_EQ(x.thread_list, "A\n\n");
}

}  // namespace
}  // namespace korvant
