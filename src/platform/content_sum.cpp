#include "platform/content_sum.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvant {

namespace {
// The weights repeat every region of the file, and each region's sum is multiplied by a
// factor of its own: a table of one region's weights stays in the first-level cache.
constexpr std::size_t region_bytes = 4096;
constexpr std::size_t region_words = region_bytes / 4;

constexpr std::uint64_t mixed(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

struct word_weights {
  alignas(64) std::array<std::uint32_t, region_words> of{};
};

constexpr word_weights make_weights() {
  word_weights w;
  for (std::size_t k = 0; k < region_words; ++k) {
    w.of[k] = static_cast<std::uint32_t>(mixed(k)) | 1u;
  }
  return w;
}

constexpr word_weights weights = make_weights();

std::uint64_t region_factor(std::uint64_t region) {
  return mixed(region ^ 0x6b6f7276616e74ull) | 1u;
}

// The weighted words of the 16 bytes at `v` (which may be unaligned), the first of them word
// `word` of its region.
#if defined(__SSE2__)
inline __m128i weighted(const char* v, std::size_t word) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
  const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(weights.of.data() + word));
  const __m128i even = _mm_mul_epu32(bytes, w);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(bytes, 32), _mm_srli_epi64(w, 32));
  return _mm_add_epi64(even, odd);
}

inline std::uint64_t lanes(__m128i sum) {
  alignas(16) std::uint64_t two[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(two), sum);
  return two[0] + two[1];
}
#endif

std::uint64_t weighted_sum(const char* v, std::size_t word) {
#if defined(__SSE2__)
  return lanes(weighted(v, word));
#else
  std::uint64_t sum = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    std::uint32_t u;
    std::memcpy(&u, v + 4 * j, 4);
    sum += std::uint64_t{u} * weights.of[word + j];
  }
  return sum;
#endif
}

// The weighted words of `count` bytes at `bytes` that stand at `at` in their region, all
// within one 16-byte stretch of it; the stretch's other bytes count as 0.
std::uint64_t partial_sum(const char* bytes, std::size_t count, std::size_t at) {
  alignas(16) char v[16] = {};
  std::memcpy(v + at % 16, bytes, count);
  return weighted_sum(v, (at - at % 16) / 4);
}

// The weighted words of `n` bytes at `bytes` that stand at `at` in their region.
std::uint64_t region_sum(const char* bytes, std::size_t n, std::size_t at) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  if (at % 16 != 0) {
    i = std::min(n, 16 - at % 16);
    sum += partial_sum(bytes, i, at);
  }
#if defined(__SSE2__)
  // Four sums side by side, so that each addition need not wait for the one before.
  __m128i wide[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                     _mm_setzero_si128()};
  for (; i + 64 <= n; i += 64) {
    for (std::size_t j = 0; j < 4; ++j) {
      wide[j] = _mm_add_epi64(wide[j], weighted(bytes + i + 16 * j, (at + i) / 4 + 4 * j));
    }
  }
  for (; i + 16 <= n; i += 16) wide[0] = _mm_add_epi64(wide[0], weighted(bytes + i, (at + i) / 4));
  sum += lanes(_mm_add_epi64(_mm_add_epi64(wide[0], wide[1]), _mm_add_epi64(wide[2], wide[3])));
#else
  for (; i + 16 <= n; i += 16) sum += weighted_sum(bytes + i, (at + i) / 4);
#endif
  if (i < n) sum += partial_sum(bytes + i, n - i, at + i);
  return sum;
}
}  // namespace

std::uint64_t content_sum(const char* bytes, std::size_t size, std::uint64_t offset) {
  std::uint64_t total = 0;
  while (size > 0) {
    const std::size_t at = static_cast<std::size_t>(offset % region_bytes);
    const std::size_t n = std::min(size, region_bytes - at);
    total += region_factor(offset / region_bytes) * region_sum(bytes, n, at);
    bytes += n;
    size -= n;
    offset += n;
  }
  return total;
}

std::uint64_t copy_and_sum(char* to, const char* from, std::size_t size, std::uint64_t offset) {
  // A region at a time, summed from where it was copied to while it is in the cache.
  std::uint64_t total = 0;
  while (size > 0) {
    const std::size_t n =
        std::min(size, region_bytes - static_cast<std::size_t>(offset % region_bytes));
    std::memcpy(to, from, n);
    total += content_sum(to, n, offset);
    to += n;
    from += n;
    size -= n;
    offset += n;
  }
  return total;
}

}  // namespace korvant
