#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/piece.h"

namespace korvant {

// Reads a file as DOS text-mode pieces, for a file that is read rather than mapped; a piece's
// `text` stays valid until the next call of next(). Input ends at the first Ctrl-Z byte
// (0x1A) or at the end of the file. Reads are large: one system call per block, never per
// line.
class piece_reader {
 public:
  static constexpr std::size_t longest_piece = piece::longest;
  static constexpr std::size_t default_block = std::size_t{1} << 20;

  // `fd` must stay open while the reader is used; `name` is shown when a read fails.
  piece_reader(int fd, std::string name, std::size_t block = default_block);

  // Fills `p` with the next piece. Returns false at the end of input. Throws run_abort when
  // a read fails.
  bool next(piece& p);

  // The offset where input ended (end of file or the first Ctrl-Z); valid once next() has
  // returned false.
  std::uint64_t end_offset() const { return base_ + end_; }

 private:
  void refill();
  // The position of the first LF in buf_[from, limit), or limit.
  std::size_t find_line_end(std::size_t from, std::size_t limit);

  int fd_;
  std::string name_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;      // next unread byte in buf_
  std::size_t end_ = 0;      // end of the valid bytes in buf_
  std::uint64_t base_ = 0;   // file offset of buf_[0]
  bool input_done_ = false;  // end of file or Ctrl-Z reached: nothing more to read
  // Where the LFs of the 64 bytes from buf_[mask_at_] on are marked in mask_; lines are
  // shorter than that, so one mask usually serves several pieces.
  std::size_t mask_at_ = 0;
  std::uint64_t mask_ = 0;
  bool mask_valid_ = false;
};

}  // namespace korvant
