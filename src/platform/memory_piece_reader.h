#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/content_sum.h"
#include "platform/line_ends.h"
#include "platform/piece.h"

namespace korvant {

// Where the text of a message file ends: at its first Ctrl-Z byte (0x1A), or at `size`.
std::uint64_t text_end(const char* data, std::uint64_t size);

// Reads DOS text-mode pieces (see piece) straight out of memory, a mapped file: no copy and
// no system call. The pieces of bytes [begin, end) are those that one pass from offset 0
// gives there, when `begin` is 0 or follows an LF and `end` is the end of the text or follows
// an LF: a piece never holds an LF but at its end, so every line starts a piece. The text
// ends at a Ctrl-Z: the pieces stop at the first one at or after `begin`, which the reader
// finds in the same look at the bytes as the line ends. Piece texts point into `data`.
class memory_piece_reader {
 public:
  // `data` must stay readable while the reader is used. The reader looks at the bytes a
  // thousand at a time, so it may read bytes past `end`, but never at or past `readable` (the
  // size of the mapping: a read past it may fault). `mark` is the byte that skip_unmarked()
  // looks for.
  memory_piece_reader(const char* data, std::uint64_t readable, std::uint64_t begin,
                      std::uint64_t end, char mark = '\0');

  // Fills `p` with the next piece; returns false once the pieces reach `end`.
  bool next(piece& p);
  // Goes past the pieces before the next one that begins with the mark, or with a blank and
  // the mark, or to `end`: the pieces that next() would have given, most of them looked at
  // 64 bytes at a time rather than one by one. Returns true when one of them ends in an LF
  // without a CR before it.
  bool skip_unmarked();
  // The content_sum() of the bytes from `begin` to the end of the pieces read or skipped so
  // far, summed a few KB behind the search for line ends, while they are in the cache.
  std::uint64_t sum_read();
  // Once next() has returned false: where the pieces ended, at `end` or at a Ctrl-Z before
  // it, and whether a Ctrl-Z ended them.
  std::uint64_t end() const { return end_; }
  bool ctrl_z_found() const { return ctrl_z_found_; }

 private:
  // A piece is decided by at most 80 bytes: 79 characters and the CR of a CR LF pair.
  static constexpr std::uint64_t lookahead = piece::longest + 1;
  // Blocks of 64 bytes marked at once.
  static constexpr std::uint64_t window_blocks = 16;
  static constexpr std::uint64_t window_bytes = 64 * window_blocks;
  // The blocks that a piece starting in one of them may reach.
  static constexpr std::uint64_t reach_blocks = 3;

  // The marks of the block at `at` (a multiple of 64, at or after the one marked first), and
  // of the blocks after it that a piece starting there may reach; end_ stands before any
  // Ctrl-Z in them. The window moves forward only, so the bytes before `at` were looked at
  // for a Ctrl-Z before.
  const block_marks* marks_from(std::uint64_t at) {
    if (at + 64 * reach_blocks > window_at_ + window_bytes) load_window(at);
    return window_ + (at - window_at_) / 64;
  }
  // The distance from pos_ to the first LF at or after it, or `limit` when there is none
  // before pos_ + limit (at most lookahead); `m` holds the marks of pos_'s block on.
  std::uint64_t to_lf(const block_marks* m, std::uint64_t limit) const;
  // Moves the window to the blocks from `at` (a multiple of 64) on, marking those it did not
  // hold.
  void load_window(std::uint64_t at);
  // The blocks from `from` on that load_window() marked hold a Ctrl-Z: the pieces end at the
  // first one at or after pos_, if it comes before end_.
  void end_at_ctrl_z(std::uint64_t from);

  const char* data_;
  std::uint64_t readable_;
  std::uint64_t pos_;
  std::uint64_t end_;
  char mark_;
  bool ctrl_z_found_ = false;
  // The marks of `marked_` blocks from data_[window_at_] on; lines are shorter than a block,
  // so one block usually serves several pieces, and each byte is looked at once.
  std::uint64_t window_at_ = 0;
  std::uint64_t marked_ = 0;
  block_marks window_[window_blocks] = {};
  // The bytes before summed_to_ are summed in sum_.
  std::uint64_t summed_to_;
  std::uint64_t sum_ = 0;
};

inline std::uint64_t memory_piece_reader::to_lf(const block_marks* m, std::uint64_t limit) const {
  const auto rel = static_cast<unsigned>(pos_ & 63);
  // The LFs of the 64 bytes from pos_ on, then of the 64 after them.
  const std::uint64_t near = (m[0].lf >> rel) | (rel == 0 ? 0 : m[1].lf << (64 - rel));
  std::uint64_t lf = 0;
  if (near != 0) {
    lf = static_cast<std::uint64_t>(__builtin_ctzll(near));
  } else {
    const std::uint64_t far = (m[1].lf >> rel) | (rel == 0 ? 0 : m[2].lf << (64 - rel));
    lf = far != 0 ? 64 + static_cast<std::uint64_t>(__builtin_ctzll(far)) : limit;
  }
  return lf < limit ? lf : limit;
}

inline bool memory_piece_reader::next(piece& p) {
  if (pos_ >= end_) return false;
  const block_marks* m = marks_from(pos_ & ~std::uint64_t{63});
  const std::uint64_t avail = end_ - pos_;
  const char* s = data_ + pos_;
  p.text = s;
  p.offset = pos_;
  const std::uint64_t window = avail < lookahead ? avail : lookahead;
  const std::uint64_t before = to_lf(m, window);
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

inline bool memory_piece_reader::skip_unmarked() {
  std::uint64_t lone_lfs = 0;
  while (pos_ < end_) {
    std::uint64_t at = pos_ & ~std::uint64_t{63};
    const block_marks* m = marks_from(at);
    const std::uint64_t marked_to = window_at_ + 64 * marked_;
    // Where the last piece known so far starts, and in `starts` the pieces that start in the
    // block at `at` before its line ends are counted: pos_ first, then after each line end,
    // as long as every line is shorter than a piece. The blocks are independent of each
    // other but for the line that runs from one into the next, so that the look at one
    // block need not wait for the one before.
    std::uint64_t line_from = pos_;
    std::uint64_t starts = std::uint64_t{1} << (pos_ - at);
    std::uint64_t from_pos = ~std::uint64_t{0} << (pos_ - at);
    bool long_line = false;
    for (;; ++m) {
      // The bytes of the block from pos_ on, before end_.
      std::uint64_t here = from_pos;
      if (end_ - at < 64) here &= (std::uint64_t{1} << (end_ - at)) - 1;
      const std::uint64_t lfs = m->lf & here;
      starts = (starts | (lfs << 1)) & here;
      // A line that reaches a piece's length is cut into pieces, those next() gives; the
      // starts after its end count only when it does not.
      const std::uint64_t first_lf =
          lfs != 0 ? static_cast<std::uint64_t>(__builtin_ctzll(lfs)) : 64;
      if (at + first_lf - line_from >= piece::longest) {
        long_line = true;
        break;
      }
      if (const std::uint64_t marked = starts & m->marked; marked != 0) {
        lone_lfs |= m->lone_lf & here & ((marked & (0 - marked)) - 1);
        pos_ = at + static_cast<std::uint64_t>(__builtin_ctzll(marked));
        return lone_lfs != 0;
      }
      lone_lfs |= m->lone_lf & here;
      if (lfs != 0) line_from = at + 64 - static_cast<std::uint64_t>(__builtin_clzll(lfs));
      starts = lfs >> 63;
      from_pos = ~std::uint64_t{0};
      at += 64;
      if (at >= end_) {
        pos_ = end_;
        return lone_lfs != 0;
      }
      if (at >= marked_to) break;
    }
    // The window's marks end here, or a long line is cut at line_from.
    pos_ = line_from;
    if (long_line) {
      piece p;
      next(p);
      lone_lfs |= p.lone_lf() ? 1 : 0;
    }
  }
  return lone_lfs != 0;
}

inline std::uint64_t memory_piece_reader::sum_read() {
  if (pos_ > summed_to_) {
    sum_ += content_sum(data_ + summed_to_, pos_ - summed_to_, summed_to_);
    summed_to_ = pos_;
  }
  return sum_;
}

}  // namespace korvant
