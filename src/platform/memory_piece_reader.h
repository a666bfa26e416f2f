#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/line_ends.h"
#include "platform/piece.h"

namespace korvant {

// Where the text of a message file ends: at its first Ctrl-Z byte (0x1A), or at `size`.
std::uint64_t text_end(const char* data, std::uint64_t size);

// Reads DOS text-mode pieces (see piece) straight out of memory, a mapped file: no copy and
// no system call. Ctrl-Z is not looked for; `end` is at most text_end(). The pieces of bytes
// [begin, end) are those that one pass from offset 0 gives there, when `begin` is 0 or follows
// an LF and `end` is the end of the text or follows an LF: a piece never holds an LF but at
// its end, so every line starts a piece. Piece texts point into `data`.
class memory_piece_reader {
 public:
  // `data` must stay readable while the reader is used. The reader looks for line ends 64
  // bytes at a time, so it may read bytes past `end`, but never at or past `readable` (the
  // size of the mapping: a read past it may fault).
  memory_piece_reader(const char* data, std::uint64_t readable, std::uint64_t begin,
                      std::uint64_t end);

  // Fills `p` with the next piece; returns false once the pieces reach `end`.
  bool next(piece& p);

 private:
  // A piece is decided by at most 80 bytes: 79 characters and the CR of a CR LF pair.
  static constexpr std::uint64_t lookahead = piece::longest + 1;

  // The offset of the first LF in [from, limit), or limit.
  std::uint64_t find_lf(std::uint64_t from, std::uint64_t limit);
  // Marks the LFs of the 64 bytes from `at` (a multiple of 64) on.
  void load_mask(std::uint64_t at);

  const char* data_;
  std::uint64_t readable_;
  std::uint64_t pos_;
  std::uint64_t end_;
  // The LFs of the 64 bytes from data_[mask_at_] on; lines are shorter than that, so one mask
  // usually serves several pieces, and each byte is looked at once.
  std::uint64_t mask_at_ = 0;
  std::uint64_t mask_ = 0;
};

inline void memory_piece_reader::load_mask(std::uint64_t at) {
  mask_at_ = at;
  if (at + 64 <= readable_) {
    mask_ = line_end_mask(data_ + at);
    return;
  }
  // The last bytes of the mapping: a copy, so that the search reads nothing past it.
  char tail[64] = {};
  for (std::uint64_t i = at; i < readable_; ++i) tail[i - at] = data_[i];
  mask_ = line_end_mask(tail);
}

inline std::uint64_t memory_piece_reader::find_lf(std::uint64_t from, std::uint64_t limit) {
  while (from < limit) {
    // Unsigned: an offset before mask_at_ wraps to a large distance as well.
    if (from - mask_at_ >= 64) load_mask(from & ~std::uint64_t{63});
    std::uint64_t marks = mask_ >> (from - mask_at_);
    if (marks != 0) {
      std::uint64_t at = from + static_cast<std::uint64_t>(__builtin_ctzll(marks));
      return at < limit ? at : limit;
    }
    from = mask_at_ + 64;
  }
  return limit;
}

inline bool memory_piece_reader::next(piece& p) {
  if (pos_ >= end_) return false;
  const std::uint64_t avail = end_ - pos_;
  const char* s = data_ + pos_;
  p.text = s;
  p.offset = pos_;
  const std::uint64_t window = avail < lookahead ? avail : lookahead;
  const std::uint64_t before = find_lf(pos_, pos_ + window) - pos_;
  std::uint64_t chars = before;
  if (before < window && before > 0 && s[before - 1] == '\r') --chars;
  if (before < window && chars < piece::longest) {
    p.size = static_cast<std::uint32_t>(chars);
    p.line_end = true;
    p.raw_size = static_cast<std::uint32_t>(before + 1);
  } else {
    // No line end within reach: the piece is 79 characters (or the rest of the text).
    p.size = static_cast<std::uint32_t>(avail < piece::longest ? avail : piece::longest);
    p.line_end = false;
    p.raw_size = p.size;
  }
  pos_ += p.raw_size;
  return true;
}

}  // namespace korvant
