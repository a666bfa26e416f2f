#include "platform/memory_piece_reader.h"

#include <cassert>
#include <cstring>

namespace korvant {

std::uint64_t text_end(const char* data, std::uint64_t size) {
  if (size == 0) return 0;  // an empty mapping may have no address at all
  const void* z = std::memchr(data, 0x1A, size);
  return z == nullptr ? size : static_cast<std::uint64_t>(static_cast<const char*>(z) - data);
}

memory_piece_reader::memory_piece_reader(const char* data, std::uint64_t readable,
                                         std::uint64_t begin, std::uint64_t end, char mark)
    : data_(data), readable_(readable), pos_(begin), end_(end), mark_(mark), summed_to_(begin) {
  assert(begin <= end && end <= readable);
  if (begin < end) load_window(begin & ~std::uint64_t{63});
}

void memory_piece_reader::load_window(std::uint64_t at) {
  // Lazily: a sum of a few KB at once costs little more than its bytes' reading.
  constexpr std::uint64_t summed_at_once = 4096;
  if (at > summed_to_ + summed_at_once) {
    sum_ += content_sum(data_ + summed_to_, at - summed_to_, summed_to_);
    summed_to_ = at;
  }
  window_at_ = at;
  const bool cr_before = at > 0 && data_[at - 1] == '\r';
  const std::uint64_t whole =
      (readable_ - at) / 64 < window_blocks ? (readable_ - at) / 64 : window_blocks;
  const std::uint64_t after = at + 64 * whole;
  if (whole > 0) {
    mark_blocks(data_ + at, whole, cr_before, after < readable_ ? data_[after] : '\0', mark_,
                window_);
  }
  if (whole < window_blocks && after < readable_) {
    // The last bytes of the mapping: a copy, so that the search reads nothing past it.
    char tail[64] = {};
    std::memcpy(tail, data_ + after, readable_ - after);
    mark_blocks(tail, 1, after > 0 && data_[after - 1] == '\r', '\0', mark_, window_ + whole);
  }
}

}  // namespace korvant
