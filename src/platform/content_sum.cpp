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

// The weight of the word that holds the byte at `offset` in the file.
inline std::uint64_t weight_at(std::uint64_t offset) {
  return weights.of[offset % region_bytes / 4];
}

// The sums of the regions that a span runs over, in order: each region's sum is multiplied by
// its factor once, when the span leaves it.
class region_sums {
 public:
  explicit region_sums(std::uint64_t offset) : region_(offset / region_bytes) {}
  // Adds the weighted sum of words that stand from `offset` on, all in one region.
  void add(std::uint64_t offset, std::uint64_t sum) {
    if (offset / region_bytes != region_) {
      total_ += region_factor(region_) * sum_;
      region_ = offset / region_bytes;
      sum_ = 0;
    }
    sum_ += sum;
  }
  std::uint64_t total() const { return total_ + region_factor(region_) * sum_; }

 private:
  std::uint64_t region_;
  std::uint64_t sum_ = 0;
  std::uint64_t total_ = 0;
};

// The four bytes at `i` of a span, as a word, copied to `to` first unless it is null.
inline std::uint32_t four_bytes(const char* from, char* to, std::size_t i) {
  std::uint32_t u;
  std::memcpy(&u, from + i, 4);
  if (to != nullptr) std::memcpy(to + i, &u, 4);
  return u;
}

// The word that a span's first `n` bytes end (n < 4), from the span's first four bytes, and
// the word that its last `n` begin, from its last four; the word's other bytes count as 0.
inline std::uint32_t head_word(std::uint32_t first_four, std::size_t n) {
  return static_cast<std::uint32_t>(std::uint64_t{first_four} << (32 - 8 * n));
}
inline std::uint32_t tail_word(std::uint32_t last_four, std::size_t n) {
  return static_cast<std::uint32_t>(std::uint64_t{last_four} >> (32 - 8 * n));
}

// The weighted sum of `words` whole words at `i` of a span, weighed from `w` on, one after the
// other, each copied to `to` unless it is null.
inline std::uint64_t words_one_by_one(const char* from, char* to, std::size_t i, std::size_t words,
                                      const std::uint32_t* w) {
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < words; ++k)
    sum += std::uint64_t{four_bytes(from, to, i + 4 * k)} * w[k];
  return sum;
}

// The weighted words, for each width of vector instructions: a vector of them loaded and
// stored whole, and added, all or only its last `count` words, into two sums side by side of
// 64-bit lanes, so that each addition need not wait for the one before; `total` adds up the
// lanes. The vectors stay inside the functions compiled for their instructions, and pass by
// reference through those in between: by value, GCC warns that their ABI would change.
#if defined(__x86_64__) || defined(__i386__)
struct words_by_sse2 {
  static constexpr std::size_t words = 4;
  using vector = __m128i;
  struct sums {
    __m128i lanes[2];
  };
  static void start(sums& s) { s.lanes[0] = s.lanes[1] = _mm_setzero_si128(); }
  static void load(__m128i& v, const char* p) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void store(char* p, const __m128i& v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
  // The last `count` words kept, the others 0.
  static void keep_last(__m128i& v, std::size_t count) {
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    v = _mm_and_si128(v,
                      _mm_cmpgt_epi32(lane, _mm_set1_epi32(static_cast<int>(words - 1 - count))));
  }
  static void add(sums& s, int side, const __m128i& v, const std::uint32_t* w) {
    const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w));
    const __m128i odd = _mm_mul_epu32(odd_words(v), odd_words(f));
    s.lanes[side] = _mm_add_epi64(s.lanes[side], _mm_add_epi64(_mm_mul_epu32(v, f), odd));
  }
  static std::uint64_t total(const sums& s) {
    const __m128i t = _mm_add_epi64(s.lanes[0], s.lanes[1]);
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_add_epi64(t, _mm_unpackhi_epi64(t, t))));
  }

 private:
  // Words 1 and 3 of each 128 bits where the multiplication takes words 0 and 2: moved by a
  // shuffle, which on AMD's Zen 3 slows the multiplications less than a shift (a 4 KB sum
  // 216 ns with shifts, 179 ns with shuffles).
  static __m128i odd_words(const __m128i& v) { return _mm_shuffle_epi32(v, 0xf5); }
};

struct words_by_avx2 {
  static constexpr std::size_t words = 8;
  using vector = __m256i;
  struct sums {
    __m256i lanes[2];
  };
  [[gnu::target("avx2")]] static void start(sums& s) {
    s.lanes[0] = s.lanes[1] = _mm256_setzero_si256();
  }
  [[gnu::target("avx2")]] static void load(__m256i& v, const char* p) {
    v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  [[gnu::target("avx2")]] static void store(char* p, const __m256i& v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  [[gnu::target("avx2")]] static void keep_last(__m256i& v, std::size_t count) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    v = _mm256_and_si256(
        v, _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(static_cast<int>(words - 1 - count))));
  }
  [[gnu::target("avx2")]] static void add(sums& s, int side, const __m256i& v,
                                          const std::uint32_t* w) {
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
    const __m256i odd = _mm256_mul_epu32(odd_words(v), odd_words(f));
    s.lanes[side] = _mm256_add_epi64(s.lanes[side], _mm256_add_epi64(_mm256_mul_epu32(v, f), odd));
  }
  [[gnu::target("avx2")]] static std::uint64_t total(const sums& s) {
    const __m256i t = _mm256_add_epi64(s.lanes[0], s.lanes[1]);
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(t), _mm256_extracti128_si256(t, 1));
    return static_cast<std::uint64_t>(
        _mm_cvtsi128_si64(_mm_add_epi64(h, _mm_unpackhi_epi64(h, h))));
  }

 private:
  // As words_by_sse2::odd_words() (a 4 KB sum 97 ns with shifts, 93 ns with shuffles).
  [[gnu::target("avx2")]] static __m256i odd_words(const __m256i& v) {
    return _mm256_shuffle_epi32(v, 0xf5);
  }
};

struct words_by_avx512 {
  static constexpr std::size_t words = 16;
  using vector = __m512i;
  struct sums {
    __m512i lanes[2];
  };
  [[gnu::target("avx512f")]] static void start(sums& s) {
    s.lanes[0] = s.lanes[1] = _mm512_setzero_si512();
  }
  [[gnu::target("avx512f")]] static void load(__m512i& v, const char* p) {
    v = _mm512_loadu_si512(p);
  }
  [[gnu::target("avx512f")]] static void store(char* p, const __m512i& v) {
    _mm512_storeu_si512(p, v);
  }
  [[gnu::target("avx512f")]] static void keep_last(__m512i& v, std::size_t count) {
    v = _mm512_maskz_mov_epi32(static_cast<__mmask16>(0xffffu << (words - count)), v);
  }
  // The forms with a mask of the multiplication and the shift: GCC 12 warns of an
  // uninitialised value inside the ones without.
  [[gnu::target("avx512f")]] static void add(sums& s, int side, const __m512i& v,
                                             const std::uint32_t* w) {
    constexpr __mmask8 all = 0xff;
    const __m512i f = _mm512_loadu_si512(w);
    const __m512i odd = _mm512_maskz_mul_epu32(all, _mm512_maskz_srli_epi64(all, v, 32),
                                               _mm512_maskz_srli_epi64(all, f, 32));
    s.lanes[side] =
        _mm512_add_epi64(s.lanes[side], _mm512_add_epi64(_mm512_maskz_mul_epu32(all, v, f), odd));
  }
  [[gnu::target("avx512f")]] static std::uint64_t total(const sums& s) {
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
  using vector = std::uint32_t;
  struct sums {
    std::uint64_t lanes[2];
  };
  static void start(sums& s) { s.lanes[0] = s.lanes[1] = 0; }
  static void load(std::uint32_t& u, const char* p) { std::memcpy(&u, p, 4); }
  static void store(char* p, const std::uint32_t& u) { std::memcpy(p, &u, 4); }
  static void keep_last(std::uint32_t& u, std::size_t count) {
    if (count == 0) u = 0;
  }
  static void add(sums& s, int side, const std::uint32_t& u, const std::uint32_t* w) {
    s.lanes[side] += std::uint64_t{u} * w[0];
  }
  static std::uint64_t total(const sums& s) { return s.lanes[0] + s.lanes[1]; }
};
#endif

// Adds the vector of words at `i` of a span, weighed from `w` on, to the sums' side `side`:
// only its last `count` words, though it copies all of them to `to` unless that is null.
template <typename Wide>
[[gnu::always_inline]] inline void add_words(typename Wide::sums& s, int side, const char* from,
                                             char* to, std::size_t i, const std::uint32_t* w,
                                             std::size_t count = Wide::words) {
  typename Wide::vector v;
  Wide::load(v, from + i);
  if (to != nullptr) Wide::store(to + i, v);
  Wide::keep_last(v, count);
  Wide::add(s, side, v, w);
}

// The weighted sum of `words` whole words at `i` of a span, all in one region, weighed from
// `w` on, copied to `to` unless it is null; inlined into a function compiled for the
// instructions of `Wide`.
template <typename Wide>
[[gnu::always_inline]] inline std::uint64_t words_sum(const char* from, char* to, std::size_t i,
                                                      std::size_t words, const std::uint32_t* w) {
  constexpr std::size_t n = Wide::words;
  if (words < n) return words_one_by_one(from, to, i, words, w);
  typename Wide::sums s;
  Wide::start(s);
  // The last 1 to 2n words, after the loop's, are summed from the two vectors that end where
  // the words do (the first two, overlapping, when there are fewer than 2n words), the words
  // that the loop sums left out: always two steps, since a step more or less as the count
  // goes would be a branch that short spans mispredict; and no masked loads and stores, which
  // wait for the cache lines past the words even when they read nothing there (1 MB from
  // memory: 60 us with these vectors, 101 us with masked loads) and store slowly (a copy of a
  // 425-byte span: 31 ns with these, 38 ns with masked stores). The stores go in the order that
  // leaves each word as it was loaded for its sum: the second vector's, the first's (which
  // sums the words where the two overlap), the loop's.
  const std::size_t looped = words - 1 - (words - 1) % (2 * n);
  const std::size_t last = words - n;
  const std::size_t before = std::max(last, n) - n;
  const std::size_t split = std::max(looped, before + n);
  add_words<Wide>(s, 1, from, to, i + 4 * last, w + last, words - split);
  add_words<Wide>(s, 0, from, to, i + 4 * before, w + before, split - looped);
  for (std::size_t k = 0; k < looped; k += 2 * n) {
    add_words<Wide>(s, 0, from, to, i + 4 * k, w + k);
    add_words<Wide>(s, 1, from, to, i + 4 * (k + n), w + k + n);
  }
  return Wide::total(s);
}

// The sum of a span too short to hold both its head and its tail in four bytes of its own,
// byte by byte, each byte copied to `to` unless it is null.
inline std::uint64_t few_bytes_sum(const char* from, char* to, std::size_t size,
                                   std::uint64_t offset) {
  region_sums sums(offset);
  for (std::size_t j = 0; j < size; ++j) {
    const char c = from[j];
    if (to != nullptr) to[j] = c;
    const std::uint64_t at = offset + j;
    const std::uint32_t u = std::uint32_t{static_cast<unsigned char>(c)} << (8 * (at % 4));
    sums.add(at, u * weight_at(at));
  }
  return sums.total();
}

// The sum of `size` bytes at `from` that stand at `offset` in the file, copied to `to` unless
// it is null.
template <typename Wide>
[[gnu::always_inline]] inline std::uint64_t sum_with(const char* from, char* to, std::size_t size,
                                                     std::uint64_t offset) {
  if (size < 8) return few_bytes_sum(from, to, size, offset);
  // The bytes before the first whole word and after the last come from the span's first and
  // last four bytes, which do not overlap. They are copied before the words, so that where
  // they overlap a word, the copy that stays is the word's, the one summed.
  const std::uint32_t first_four = four_bytes(from, to, 0);
  const std::uint32_t last_four = four_bytes(from, to, size - 4);
  const std::size_t head = (4 - offset % 4) % 4;
  const std::size_t tail = (offset + size) % 4;
  region_sums sums(offset);
  sums.add(offset, head_word(first_four, head) * weight_at(offset));
  for (std::size_t i = head, words = (size - head - tail) / 4; words > 0;) {
    const std::uint64_t at = offset + i;
    const std::size_t n = std::min(words, (region_bytes - at % region_bytes) / 4);
    sums.add(at, words_sum<Wide>(from, to, i, n, weights.of.data() + at % region_bytes / 4));
    i += 4 * n;
    words -= n;
  }
  sums.add(offset + size - 1, tail_word(last_four, tail) * weight_at(offset + size - 1));
  return sums.total();
}

#if defined(__x86_64__) || defined(__i386__)
std::uint64_t sum_sse2(const char* bytes, std::size_t size, std::uint64_t offset) {
  return sum_with<words_by_sse2>(bytes, nullptr, size, offset);
}

std::uint64_t copy_sse2(char* to, const char* from, std::size_t size, std::uint64_t offset) {
  return sum_with<words_by_sse2>(from, to, size, offset);
}

[[gnu::target("avx2")]] std::uint64_t sum_avx2(const char* bytes, std::size_t size,
                                               std::uint64_t offset) {
  return sum_with<words_by_avx2>(bytes, nullptr, size, offset);
}

[[gnu::target("avx2")]] std::uint64_t copy_avx2(char* to, const char* from, std::size_t size,
                                                std::uint64_t offset) {
  return sum_with<words_by_avx2>(from, to, size, offset);
}

[[gnu::target("avx512f")]] std::uint64_t sum_avx512(const char* bytes, std::size_t size,
                                                    std::uint64_t offset) {
  return sum_with<words_by_avx512>(bytes, nullptr, size, offset);
}

[[gnu::target("avx512f")]] std::uint64_t copy_avx512(char* to, const char* from, std::size_t size,
                                                     std::uint64_t offset) {
  return sum_with<words_by_avx512>(from, to, size, offset);
}

#else
std::uint64_t sum_any(const char* bytes, std::size_t size, std::uint64_t offset) {
  return sum_with<words_by_any>(bytes, nullptr, size, offset);
}

std::uint64_t copy_any(char* to, const char* from, std::size_t size, std::uint64_t offset) {
  return sum_with<words_by_any>(from, to, size, offset);
}

#endif

const content_summer& chosen_summer() {
  static const content_summer chosen = usable_summers().front();
  return chosen;
}
}  // namespace

std::vector<content_summer> usable_summers() {
#if defined(__x86_64__) || defined(__i386__)
  return runnable_ways<content_summer>({sum_avx512, copy_avx512}, {sum_avx2, copy_avx2},
                                       {sum_sse2, copy_sse2});
#else
  return {{sum_any, copy_any}};
#endif
}

std::uint64_t content_sum(const char* bytes, std::size_t size, std::uint64_t offset) {
  return chosen_summer().sum(bytes, size, offset);
}

std::uint64_t copy_and_sum(char* to, const char* from, std::size_t size, std::uint64_t offset) {
  return chosen_summer().copy_and_sum(to, from, size, offset);
}

}  // namespace korvant
