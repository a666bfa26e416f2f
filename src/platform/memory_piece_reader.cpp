#include "platform/memory_piece_reader.h"

#include <cassert>
#include <cstring>

namespace korvant {

std::uint64_t text_end(const char* data, std::uint64_t size) {
  if (size == 0) return 0;  // an empty mapping may have no address at all
  const void* z = std::memchr(data, ctrl_z, size);
  return z == nullptr ? size : static_cast<std::uint64_t>(static_cast<const char*>(z) - data);
}

memory_piece_reader::memory_piece_reader(const char* data, std::uint64_t readable,
                                         std::uint64_t begin, std::uint64_t end, char mark)
    : data_(data), readable_(readable), pos_(begin), end_(end), mark_(mark), summed_to_(begin) {
  assert(begin <= end && end <= readable);
  if (begin < end) load_window(begin & ~std::uint64_t{63});
}

void memory_piece_reader::load_window(std::uint64_t at) {
  assert(at >= window_at_ && at <= pos_);
  // Lazily: a sum of a few KB at once costs little more than its bytes' reading.
  constexpr std::uint64_t summed_at_once = 4096;
  if (at > summed_to_ + summed_at_once) {
    sum_ += content_sum(data_ + summed_to_, at - summed_to_, summed_to_);
    summed_to_ = at;
  }
  // The blocks from `at` that the window holds keep their marks.
  std::uint64_t kept = 0;
  if (at < window_at_ + 64 * marked_) {
    const std::uint64_t first = (at - window_at_) / 64;
    kept = marked_ - first;
    for (std::uint64_t i = 0; i < kept; ++i) window_[i] = window_[first + i];
  }
  window_at_ = at;
  marked_ = kept;
  const std::uint64_t from = at + 64 * kept;
  if (from >= readable_) return;
  const bool cr_before = from > 0 && data_[from - 1] == '\r';
  const std::uint64_t room = window_blocks - kept;
  const std::uint64_t whole = (readable_ - from) / 64 < room ? (readable_ - from) / 64 : room;
  const std::uint64_t after = from + 64 * whole;
  // The window after this one is asked for from memory while this one is marked and read:
  // a file mapped from the page cache comes from memory that no cache holds yet.
  const std::uint64_t ahead_to =
      after + window_bytes < readable_ ? after + window_bytes : readable_;
  for (std::uint64_t ahead = after; ahead < ahead_to; ahead += 64)
    __builtin_prefetch(data_ + ahead);
  bool text_stops = false;
  if (whole > 0) {
    text_stops = mark_blocks(data_ + from, whole, cr_before,
                             after < readable_ ? data_[after] : '\0', mark_, window_ + kept);
  }
  marked_ += whole;
  if (marked_ < window_blocks && after < readable_) {
    // The last bytes of the mapping: a copy, so that the search reads nothing past it.
    char tail[64] = {};
    std::memcpy(tail, data_ + after, readable_ - after);
    text_stops |=
        mark_blocks(tail, 1, after > 0 && data_[after - 1] == '\r', '\0', mark_, window_ + marked_);
    ++marked_;
  }
  if (text_stops) end_at_ctrl_z(from);
}

void memory_piece_reader::end_at_ctrl_z(std::uint64_t from) {
  if (from < pos_) from = pos_;
  const std::uint64_t marked_to = window_at_ + 64 * marked_;
  const std::uint64_t to = marked_to < end_ ? marked_to : end_;
  if (from >= to) return;
  const void* z = std::memchr(data_ + from, ctrl_z, to - from);
  if (z == nullptr) return;
  end_ = static_cast<std::uint64_t>(static_cast<const char*>(z) - data_);
  ctrl_z_found_ = true;
}

}  // namespace korvant
