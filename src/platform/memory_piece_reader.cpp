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
                                         std::uint64_t begin, std::uint64_t end)
    : data_(data), readable_(readable), pos_(begin), end_(end) {
  assert(begin <= end && end <= readable);
  if (begin < end) load_mask(begin & ~std::uint64_t{63});
}

}  // namespace korvant
