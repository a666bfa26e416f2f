#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/splice_writer.h"

namespace korvant {

// The new message file, written as a DOS text-mode stream: every line end becomes CR LF, a
// lone CR stays as it is. Writes go through a large buffer; every write, flush and close is
// checked and a failure throws run_abort naming the file.
class text_output {
 public:
  static constexpr std::size_t default_buffer = std::size_t{1} << 20;

  text_output(unique_fd fd, std::string name, std::size_t buffer = default_buffer);

  // Writes bytes of a DOS text file as the file holds them, starting at a piece boundary:
  // CR LF stays, a lone LF becomes CR LF.
  void write_dos_text(const char* raw, std::size_t size);
  // The same for bytes known to hold no lone LF: they are copied as they stand.
  void write_crlf_text(const char* raw, std::size_t size) { append(raw, size); }
  void write_line_end();
  // Writes out the buffer, checks that the file holds every byte written, and closes it.
  void close();

  // Bytes handed to the file so far, buffered ones included.
  std::uint64_t bytes_written() const { return written_ + pos_; }
  int fd() const { return fd_.get(); }

 private:
  void append(const char* bytes, std::size_t size);
  void flush();
  [[noreturn]] void fail(int error) const;

  unique_fd fd_;
  std::string name_;
  splice_writer writer_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::uint64_t written_ = 0;
};

}  // namespace korvant
