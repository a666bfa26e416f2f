#include "platform/content_sum.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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

// The weighted sum of `words` whole words at `p`, weighed from `w` on, one after the other.
inline std::uint64_t words_one_by_one(const char* p, std::size_t words, const std::uint32_t* w) {
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < words; ++k) {
    std::uint32_t u;
    std::memcpy(&u, p + 4 * k, 4);
    sum += std::uint64_t{u} * w[k];
  }
  return sum;
}

// The weighted sum of `n` bytes at `p` that stand at `at` in their region, all within one
// word, the word's other bytes counting as 0.
inline std::uint64_t part_of_word(const char* p, std::size_t n, std::size_t at) {
  if (n == 0) return 0;  // `at` may be the end of the region
  std::uint32_t u = 0;
  for (std::size_t j = 0; j < n; ++j) {
    u |= std::uint32_t{static_cast<unsigned char>(p[j])} << (8 * (at % 4 + j));
  }
  return std::uint64_t{u} * weights.of[at / 4];
}

// The weighted sums of whole words, for each width of vector instructions; the one for the
// widest that the processor has is chosen once.
#if defined(__x86_64__) || defined(__i386__)
struct words_by_sse2 {
  static std::uint64_t sum(const char* p, std::size_t words, const std::uint32_t* w) {
    // Four sums side by side, so that each addition need not wait for the one before.
    __m128i acc[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                      _mm_setzero_si128()};
    std::size_t k = 0;
    for (; k + 16 <= words; k += 16) {
      for (std::size_t j = 0; j < 4; ++j) acc[j] = _mm_add_epi64(acc[j], four(p, w, k + 4 * j));
    }
    for (; k + 4 <= words; k += 4) acc[0] = _mm_add_epi64(acc[0], four(p, w, k));
    const __m128i s = _mm_add_epi64(_mm_add_epi64(acc[0], acc[1]), _mm_add_epi64(acc[2], acc[3]));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(s)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s))) +
           words_one_by_one(p + 4 * k, words - k, w + k);
  }
  // Words k to k + 3, weighed, as two sums.
  static __m128i four(const char* p, const std::uint32_t* w, std::size_t k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k));
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    return _mm_add_epi64(_mm_mul_epu32(v, f),
                         _mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(f, 32)));
  }
};

struct words_by_avx2 {
  [[gnu::target("avx2")]] static std::uint64_t sum(const char* p, std::size_t words,
                                                   const std::uint32_t* w) {
    __m256i acc[2] = {_mm256_setzero_si256(), _mm256_setzero_si256()};
    std::size_t k = 0;
    for (; k + 16 <= words; k += 16) {
      acc[0] = _mm256_add_epi64(acc[0], eight(p, w, k));
      acc[1] = _mm256_add_epi64(acc[1], eight(p, w, k + 8));
    }
    for (; k + 8 <= words; k += 8) acc[0] = _mm256_add_epi64(acc[0], eight(p, w, k));
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(acc[0], acc[1]));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] +
           words_one_by_one(p + 4 * k, words - k, w + k);
  }
  [[gnu::target("avx2")]] static __m256i eight(const char* p, const std::uint32_t* w,
                                               std::size_t k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * k));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
    return _mm256_add_epi64(_mm256_mul_epu32(v, f),
                            _mm256_mul_epu32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(f, 32)));
  }
};

struct words_by_avx512 {
  [[gnu::target("avx512f")]] static std::uint64_t sum(const char* p, std::size_t words,
                                                      const std::uint32_t* w) {
    __m512i acc[2] = {_mm512_setzero_si512(), _mm512_setzero_si512()};
    std::size_t k = 0;
    for (; k + 32 <= words; k += 32) {
      acc[0] = _mm512_add_epi64(acc[0], sixteen(p, w, k));
      acc[1] = _mm512_add_epi64(acc[1], sixteen(p, w, k + 16));
    }
    // The last words, fewer than 32, sixteen at a time with the lanes past them left out:
    // a masked load reads nothing there.
    for (; k < words; k += 16) {
      const std::size_t left = words - k;
      const auto lanes = static_cast<__mmask16>(left >= 16 ? 0xffff : (1u << left) - 1);
      acc[0] = _mm512_add_epi64(acc[0], sixteen(p, w, k, lanes));
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(acc[0], acc[1]));
    std::uint64_t sum = 0;
    for (std::uint64_t lane : lanes) sum += lane;
    return sum;
  }
  // The forms with a mask (all lanes) of the multiplication and the shift: GCC 12 warns of
  // an uninitialised value inside the ones without.
  [[gnu::target("avx512f")]] static __m512i sixteen(const char* p, const std::uint32_t* w,
                                                    std::size_t k, __mmask16 words = 0xffff) {
    constexpr __mmask8 all = 0xff;
    const __m512i v = _mm512_maskz_loadu_epi32(words, p + 4 * k);
    const __m512i f = _mm512_maskz_loadu_epi32(words, w + k);
    const __m512i odd = _mm512_maskz_mul_epu32(all, _mm512_maskz_srli_epi64(all, v, 32),
                                               _mm512_maskz_srli_epi64(all, f, 32));
    return _mm512_add_epi64(_mm512_maskz_mul_epu32(all, v, f), odd);
  }
};
#else
struct words_by_any {
  static std::uint64_t sum(const char* p, std::size_t words, const std::uint32_t* w) {
    return words_one_by_one(p, words, w);
  }
};
#endif

template <typename Words>
[[gnu::always_inline]] inline std::uint64_t sum_with(const char* bytes, std::size_t size,
                                                     std::uint64_t offset) {
  std::uint64_t total = 0;
  while (size > 0) {
    const std::size_t at = static_cast<std::size_t>(offset % region_bytes);
    const std::size_t n = std::min(size, region_bytes - at);
    // The bytes before the first whole word, the whole words, the bytes after the last.
    const std::size_t head = std::min(n, (4 - at % 4) % 4);
    const std::size_t words = (n - head) / 4;
    const std::size_t tail = n - head - 4 * words;
    std::uint64_t sum = part_of_word(bytes, head, at);
    sum += Words::sum(bytes + head, words, weights.of.data() + (at + head) / 4);
    sum += part_of_word(bytes + head + 4 * words, tail, at + head + 4 * words);
    total += region_factor(offset / region_bytes) * sum;
    bytes += n;
    size -= n;
    offset += n;
  }
  return total;
}

#if defined(__x86_64__) || defined(__i386__)
std::uint64_t sum_sse2(const char* bytes, std::size_t size, std::uint64_t offset) {
  return sum_with<words_by_sse2>(bytes, size, offset);
}

[[gnu::target("avx2")]] std::uint64_t sum_avx2(const char* bytes, std::size_t size,
                                               std::uint64_t offset) {
  return sum_with<words_by_avx2>(bytes, size, offset);
}

[[gnu::target("avx512f")]] std::uint64_t sum_avx512(const char* bytes, std::size_t size,
                                                    std::uint64_t offset) {
  return sum_with<words_by_avx512>(bytes, size, offset);
}

#else
std::uint64_t sum_any(const char* bytes, std::size_t size, std::uint64_t offset) {
  return sum_with<words_by_any>(bytes, size, offset);
}

#endif
}  // namespace

std::vector<content_summer> usable_summers() {
#if defined(__x86_64__) || defined(__i386__)
  std::vector<content_summer> usable;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) usable.push_back(sum_avx512);
  if (__builtin_cpu_supports("avx2")) usable.push_back(sum_avx2);
  usable.push_back(sum_sse2);
  return usable;
#else
  return {sum_any};
#endif
}

std::uint64_t content_sum(const char* bytes, std::size_t size, std::uint64_t offset) {
  static const content_summer chosen = usable_summers().front();
  return chosen(bytes, size, offset);
}

std::uint64_t copy_and_sum(char* to, const char* from, std::size_t size, std::uint64_t offset) {
  std::memcpy(to, from, size);
  // Summed from where they were copied to, while they are in the cache.
  return content_sum(to, size, offset);
}

}  // namespace korvant
