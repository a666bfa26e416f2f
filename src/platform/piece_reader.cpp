#include "platform/piece_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/run_abort.h"

namespace korvant {

namespace {
constexpr char ctrl_z = 0x1A;
// A piece is decided by at most 80 bytes: 79 characters and the CR of a CR LF pair.
constexpr std::size_t lookahead = piece_reader::longest_piece + 1;
}  // namespace

piece_reader::piece_reader(int fd, std::string name, std::size_t block)
    : fd_(fd), name_(std::move(name)), buf_(block < 4 * lookahead ? 4 * lookahead : block) {}

void piece_reader::refill() {
  std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
  base_ += pos_;
  end_ -= pos_;
  pos_ = 0;
  while (!input_done_ && end_ < lookahead) {
    ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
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

bool piece_reader::next(piece& p) {
  if (end_ - pos_ < lookahead) refill();
  std::size_t avail = end_ - pos_;
  if (avail == 0) return false;
  const char* s = buf_.data() + pos_;
  p.text = s;
  p.offset = base_ + pos_;
  const void* lf = std::memchr(s, '\n', avail < lookahead ? avail : lookahead);
  std::size_t before = lf != nullptr ? static_cast<const char*>(lf) - s : avail;
  std::size_t chars = before;
  if (lf != nullptr && before > 0 && s[before - 1] == '\r') --chars;
  if (lf != nullptr && chars < longest_piece) {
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
