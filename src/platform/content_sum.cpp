#include "platform/content_sum.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/vector_width.h"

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

// The weighted words, for each width of vector instructions: `words` words at a time, into
// two sums side by side of 64-bit lanes, so that each addition need not wait for the one
// before (`add`); then the lanes and the last words, fewer than `words`, summed (`total`).
// The vectors stay inside the functions compiled for their instructions.
#if defined(__x86_64__) || defined(__i386__)
struct words_by_sse2 {
  static constexpr std::size_t words = 4;
  struct sums {
    __m128i lanes[2];
  };
  static void start(sums& s) { s.lanes[0] = s.lanes[1] = _mm_setzero_si128(); }
  static void add(sums& s, int side, const char* p, const std::uint32_t* w, std::size_t k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * k));
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k));
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(v, 32), _mm_srli_epi64(f, 32));
    s.lanes[side] = _mm_add_epi64(s.lanes[side], _mm_add_epi64(_mm_mul_epu32(v, f), odd));
  }
  static std::uint64_t total(const sums& s, const char* p, const std::uint32_t* w, std::size_t k,
                             std::size_t left) {
    const __m128i t = _mm_add_epi64(s.lanes[0], s.lanes[1]);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(t)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(t, t))) +
           words_one_by_one(p + 4 * k, left, w + k);
  }
};

struct words_by_avx2 {
  static constexpr std::size_t words = 8;
  struct sums {
    __m256i lanes[2];
  };
  [[gnu::target("avx2")]] static void start(sums& s) {
    s.lanes[0] = s.lanes[1] = _mm256_setzero_si256();
  }
  [[gnu::target("avx2")]] static void add(sums& s, int side, const char* p, const std::uint32_t* w,
                                          std::size_t k) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * k));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k));
    const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(v, 32), _mm256_srli_epi64(f, 32));
    s.lanes[side] = _mm256_add_epi64(s.lanes[side], _mm256_add_epi64(_mm256_mul_epu32(v, f), odd));
  }
  [[gnu::target("avx2")]] static std::uint64_t total(const sums& s, const char* p,
                                                     const std::uint32_t* w, std::size_t k,
                                                     std::size_t left) {
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(s.lanes[0], s.lanes[1]));
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + words_one_by_one(p + 4 * k, left, w + k);
  }
};

struct words_by_avx512 {
  static constexpr std::size_t words = 16;
  struct sums {
    __m512i lanes[2];
  };
  [[gnu::target("avx512f")]] static void start(sums& s) {
    s.lanes[0] = s.lanes[1] = _mm512_setzero_si512();
  }
  // The forms with a mask of the multiplication and the shift: GCC 12 warns of an
  // uninitialised value inside the ones without. The words past `present` are left out: a
  // masked load reads nothing there.
  [[gnu::target("avx512f")]] static void add(sums& s, int side, const char* p,
                                             const std::uint32_t* w, std::size_t k,
                                             __mmask16 present = 0xffff) {
    constexpr __mmask8 all = 0xff;
    const __m512i v = _mm512_maskz_loadu_epi32(present, p + 4 * k);
    const __m512i f = _mm512_maskz_loadu_epi32(present, w + k);
    const __m512i odd = _mm512_maskz_mul_epu32(all, _mm512_maskz_srli_epi64(all, v, 32),
                                               _mm512_maskz_srli_epi64(all, f, 32));
    s.lanes[side] =
        _mm512_add_epi64(s.lanes[side], _mm512_add_epi64(_mm512_maskz_mul_epu32(all, v, f), odd));
  }
  [[gnu::target("avx512f")]] static std::uint64_t total(sums& s, const char* p,
                                                        const std::uint32_t* w, std::size_t k,
                                                        std::size_t left) {
    if (left > 0) add(s, 0, p, w, k, static_cast<__mmask16>((1u << left) - 1));
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(s.lanes[0], s.lanes[1]));
    std::uint64_t sum = 0;
    for (std::uint64_t lane : lanes) sum += lane;
    return sum;
  }
};
#else
struct words_by_any {
  static constexpr std::size_t words = 1;
  struct sums {
    std::uint64_t lanes[2];
  };
  static void start(sums& s) { s.lanes[0] = s.lanes[1] = 0; }
  static void add(sums& s, int side, const char* p, const std::uint32_t* w, std::size_t k) {
    s.lanes[side] += words_one_by_one(p + 4 * k, 1, w + k);
  }
  static std::uint64_t total(const sums& s, const char*, const std::uint32_t*, std::size_t,
                             std::size_t) {
    return s.lanes[0] + s.lanes[1];
  }
};
#endif

// The weighted sum of `words` whole words at `p`, weighed from `w` on; inlined into a function
// compiled for the instructions of `Wide`.
template <typename Wide>
[[gnu::always_inline]] inline std::uint64_t words_sum(const char* p, std::size_t words,
                                                      const std::uint32_t* w) {
  constexpr std::size_t n = Wide::words;
  typename Wide::sums s;
  Wide::start(s);
  std::size_t k = 0;
  for (; k + 2 * n <= words; k += 2 * n) {
    Wide::add(s, 0, p, w, k);
    Wide::add(s, 1, p, w, k + n);
  }
  for (; k + n <= words; k += n) Wide::add(s, 0, p, w, k);
  return Wide::total(s, p, w, k, words - k);
}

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
    sum += words_sum<Words>(bytes + head, words, weights.of.data() + (at + head) / 4);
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
  return runnable_ways<content_summer>(sum_avx512, sum_avx2, sum_sse2);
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
