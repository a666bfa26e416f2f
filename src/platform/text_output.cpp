/*
 * Gathers text in a buffer, which flush() hands to the file while counting the bytes, so that
 * close() can compare the count with the file's size. Without close() the bytes still buffered are
 * lost, since destruction only closes the descriptor.
 */
#include "platform/text_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/line_ends.h"
#include "platform/run_abort.h"

namespace korvant {

text_output::text_output(unique_fd fd, std::string name, std::size_t buffer)
    : fd_(std::move(fd)), name_(std::move(name)), buf_(buffer < 64 ? 64 : buffer) {}

void text_output::fail(int error) const {
  throw program_aborted("Unable to write the file " + name_ + " (" + system_reason(error) + ").\n");
}

void text_output::flush() {
  if (int error = writer_.write_all(fd_.get(), buf_.data(), pos_); error != 0) fail(error);
  written_ += pos_;
  pos_ = 0;
}

void text_output::append(const char* bytes, std::size_t size) {
  append_buffered(buf_, pos_, bytes, size, [this] { flush(); });
}

void text_output::write_dos_text(const char* raw, std::size_t size) {
  // A CR LF pair never straddles a piece boundary, so an LF at the start of `raw` is lone.
  while (size > 0) {
    // `lone` equals `size` when none is left. For "a\nb\r\n" it is 1: "a" and CR LF go out, then
    // the remaining 3 bytes as they stand.
    std::size_t lone = find_lone_lf(raw, size);
    append(raw, lone);
    if (lone == size) return;
    write_line_end();
    raw += lone + 1;
    size -= lone + 1;
  }
}

void text_output::write_line_end() {
  append("\r\n", 2);
}

void text_output::close() {
  flush();
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) fail(errno);
  // This holds only for a file that was empty at the start.
  if (static_cast<std::uint64_t>(st.st_size) != written_) fail(EIO);
  if (int error = fd_.close(); error != 0) fail(error);
}

}  // namespace korvant
