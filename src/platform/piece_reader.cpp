#include "platform/piece_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/line_ends.h"
#include "platform/run_abort.h"

namespace korvant {

namespace {
constexpr char ctrl_z = 0x1A;
// A piece is decided by at most 80 bytes: 79 characters and the CR of a CR LF pair.
constexpr std::size_t lookahead = piece_reader::longest_piece + 1;
}  // namespace

piece_reader::piece_reader(int fd, std::string name, std::size_t block)
    : fd_(fd),
      name_(std::move(name)),
      buf_((block < 4 * lookahead ? 4 * lookahead : block) + line_end_slack) {}

void piece_reader::refill() {
  std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
  base_ += pos_;
  end_ -= pos_;
  pos_ = 0;
  mask_valid_ = false;
  const std::size_t capacity = buf_.size() - line_end_slack;
  while (!input_done_ && end_ < lookahead) {
    ssize_t got = ::read(fd_, buf_.data() + end_, capacity - end_);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw program_aborted("Unable to read the file " + name_ + " (" + system_reason(errno) +
                            ").\n");
    }
    if (got == 0) {
      input_done_ = true;
      break;
    }
    const char* z = static_cast<const char*>(std::memchr(buf_.data() + end_, ctrl_z, got));
    if (z != nullptr) {
      end_ = z - buf_.data();
      input_done_ = true;
    } else {
      end_ += got;
    }
  }
}

std::size_t piece_reader::find_line_end(std::size_t from, std::size_t limit) {
  while (from < limit) {
    if (!mask_valid_ || from < mask_at_ || from >= mask_at_ + 64) {
      // Blocks start at multiples of 64 so that each byte is looked at once. Bytes past
      // end_ are stale but readable (the slack); a mark there is cut off below.
      mask_at_ = from & ~std::size_t{63};
      mask_ = line_end_mask(buf_.data() + from);
      mask_valid_ = true;
    }
    std::uint64_t marks = mask_ >> (from - mask_at_);
    if (marks != 0) {
      std::size_t at = from + static_cast<std::size_t>(__builtin_ctzll(marks));
      return at < limit ? at : limit;
    }
    from = mask_at_ + 64;
  }
  return limit;
}

bool piece_reader::next(piece& p) {
  if (end_ - pos_ < lookahead) refill();
  std::size_t avail = end_ - pos_;
  if (avail == 0) return false;
  const char* s = buf_.data() + pos_;
  p.text = s;
  p.offset = base_ + pos_;
  std::size_t window = avail < lookahead ? avail : lookahead;
  std::size_t before = find_line_end(pos_, pos_ + window) - pos_;
  bool found = before < window;
  std::size_t chars = before;
  if (found && before > 0 && s[before - 1] == '\r') --chars;
  if (found && chars < longest_piece) {
    p.size = static_cast<std::uint32_t>(chars);
    p.line_end = true;
    p.raw_size = static_cast<std::uint32_t>(before + 1);
  } else {
    // No line end within reach: the piece is 79 characters (or the rest of the input).
    std::size_t take = avail < longest_piece ? avail : longest_piece;
    p.size = static_cast<std::uint32_t>(take);
    p.line_end = false;
    p.raw_size = p.size;
  }
  pos_ += p.raw_size;
  return true;
}

}  // namespace korvant
