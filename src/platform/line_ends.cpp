#include "platform/line_ends.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvant {

namespace {
// Bit i is set when p[i] equals c, for the 64 bytes from p on.
std::uint64_t byte_mask(const char* p, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
    mask |= std::uint64_t{bits} << (16 * i);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= std::uint64_t{p[i] == c} << i;
  return mask;
#endif
}
}  // namespace

std::uint64_t line_end_mask(const char* p) {
  return byte_mask(p, '\n');
}

std::size_t find_lone_lf(const char* data, std::size_t size) {
  std::size_t i = 0;
  std::uint64_t carry = 0;  // 1 when the byte before the block is a CR
  for (; i + 64 <= size; i += 64) {
    std::uint64_t lf = byte_mask(data + i, '\n');
    std::uint64_t cr = byte_mask(data + i, '\r');
    std::uint64_t lone = lf & ~((cr << 1) | carry);
    if (lone != 0) return i + static_cast<std::size_t>(__builtin_ctzll(lone));
    carry = cr >> 63;
  }
  for (; i < size; ++i) {
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) return i;
  }
  return size;
}

}  // namespace korvant
