/*
 * Gathers one tab-separated row per thread in a string that goes to the descriptor once it holds
 * 64 KiB or more, and a last time from finish(). Text fields pass through screen_text() first, so
 * the tabs and line ends that shape the table are the writer's own. Without finish() the last rows
 * stay unwritten, as no destructor sends them.
 */
#include "run/thread_list.h"

#include "platform/unique_fd.h"
#include "screen/cp437.h"

namespace korvant {

namespace {
constexpr std::size_t flush_at = std::size_t{1} << 16;

bool all_digits(const date_key& date) {
  for (char c : date) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}
}  // namespace

std::string screen_text(std::string_view bytes) {
  std::string shown;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += c;
    } else {
      shown += cp437_glyph(byte);
    }
  }
  return shown;
}

std::string readable_date(const date_key& date) {
  if (!all_digits(date)) return screen_text(std::string_view(date.data(), date.size()));
  const char* d = date.data();
  // The first digit alone picks the century: "910615090507" gives "1991-06-15 09:05:07", and a key
  // starting with "05" gives 2005.
  std::string century = d[0] >= '5' ? "19" : "20";
  return century + std::string(d, 2) + "-" + std::string(d + 2, 2) + "-" + std::string(d + 4, 2) +
         " " + std::string(d + 6, 2) + ":" + std::string(d + 8, 2) + ":" + std::string(d + 10, 2);
}

void thread_list_writer::thread(const thread_listing& t) {
  buffer_ += file_column_;
  buffer_ += std::to_string(t.thread);
  buffer_ += '\t';
  buffer_ += std::to_string(t.messages);
  buffer_ += '\t';
  buffer_ += readable_date(t.oldest);
  buffer_ += '\t';
  buffer_ += readable_date(t.newest);
  buffer_ += '\t';
  buffer_ += screen_text(t.subject_key);
  buffer_ += '\n';
  if (buffer_.size() >= flush_at) flush();
}

int thread_list_writer::flush() {
  // After a failed write, later rows are dropped and the first error number is kept for finish().
  if (error_ == 0) error_ = write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
  return error_;
}

int thread_list_writer::finish() {
  return flush();
}

}  // namespace korvant
