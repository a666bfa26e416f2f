#include "rewrite/write_sorted.h"

#include "platform/run_abort.h"
#include "platform/signals.h"

namespace korvant {

namespace {
// Copies blocks of the backup and keeps each one on lines of its own.
class block_copier {
 public:
  block_copier(const mapped_file& backup, text_output& out) : backup_(backup), out_(out) {}

  void copy(std::uint64_t offset, std::uint64_t length, bool lone_lf) {
    if (length == 0) return;
    if (offset > backup_.size() || length > backup_.size() - offset) {
      throw program_aborted("Unable to read temporary work file (bad message extent).\n");
    }
    if (open_line_) out_.write_line_end();
    const char* block = backup_.data() + offset;
    if (lone_lf) {
      out_.write_dos_text(block, length);
    } else {
      out_.write_crlf_text(block, length);
    }
    open_line_ = block[length - 1] != '\n';
    copied_ += length;
  }

  std::uint64_t copied() const { return copied_; }

 private:
  const mapped_file& backup_;
  text_output& out_;
  bool open_line_ = false;  // the last block ended without a line end
  std::uint64_t copied_ = 0;
};
}  // namespace

void writesorted(const mapped_file& backup, text_output& out, work_file& tp1, progress_rows& rows,
                 const scan_summary& scan) {
  tp1.rewind();
  rows.write_started();
  block_copier copier(backup, out);
  copier.copy(0, scan.preamble_end, scan.preamble_lone_lf);
  std::uint64_t i = 0;
  order_entry e;
  while (tp1.read(&e, sizeof e) == sizeof e) {
    check_interrupt();
    copier.copy(e.offset, e.length, e.lone_lf != 0);
    rows.message_written(++i);
  }
  out.close();
  if (i != scan.messages || copier.copied() != scan.input_end) {
    throw program_aborted("The new file lacks messages: " + std::to_string(i) + " of " +
                          std::to_string(scan.messages) + " messages, " +
                          std::to_string(copier.copied()) + " of " +
                          std::to_string(scan.input_end) + " bytes written.\n");
  }
  rows.write_done();
}

}  // namespace korvant
