/*
 * Finds line ends, marks and Ctrl-Z 64 bytes at a time, as masks in which bit i stands for byte i.
 * A struct for each vector width supplies equal(), and mark_with() holds the logic that they
 * share. mark_blocks() takes the first of usable_markers() at its first call and keeps it.
 * find_lone_lf() goes through mark_blocks() one block at a time.
 */
#include "platform/line_ends.h"

#include "platform/vector_width.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace korvant {

namespace {
// Bit i is set when p[i] equals c, for the 64 bytes from p on: one way for each width of
// vector instructions, chosen once the processor is known.
#if defined(__x86_64__) || defined(__i386__)
struct bytes_of_sse2 {
  static std::uint64_t equal(const char* p, char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
      __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
      auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
      // Each chunk yields 16 bits: a match at byte 35 is bit 3 of chunk 2, so it lands at bit 35.
      mask |= std::uint64_t{bits} << (16 * i);
    }
    return mask;
  }
};

struct bytes_of_avx2 {
  [[gnu::target("avx2")]] static std::uint64_t equal(const char* p, char c) {
    const __m256i wanted = _mm256_set1_epi8(c);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // The cast comes before the widening to 64 bits: a match at byte 31 makes the int negative,
    // and its sign would fill the upper half.
    const auto low_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, wanted)));
    const auto high_bits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, wanted)));
    return std::uint64_t{low_bits} | std::uint64_t{high_bits} << 32;
  }
};

struct bytes_of_avx512 {
  [[gnu::target("avx512bw")]] static std::uint64_t equal(const char* p, char c) {
    return _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(c));
  }
};
#else
struct bytes_of_any {
  static std::uint64_t equal(const char* p, char c) {
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= std::uint64_t{p[i] == c} << i;
    return mask;
  }
};
#endif

// Inlined by force so that the loop is compiled with the caller's target attribute, and equal()
// can be inlined into it in turn.
template <typename Bytes>
[[gnu::always_inline]] inline bool mark_with(const char* p, std::size_t count, bool cr_before,
                                             char next, char mark, block_marks* out) {
  std::uint64_t cr_carry = cr_before ? 1 : 0;
  std::uint64_t ends = 0;
  for (std::size_t b = 0; b < count; ++b, p += 64) {
    const std::uint64_t lf = Bytes::equal(p, '\n');
    const std::uint64_t cr = Bytes::equal(p, '\r');
    const std::uint64_t marks = Bytes::equal(p, mark);
    const std::uint64_t blanks = Bytes::equal(p, ' ');
    // Inside the run the byte after a block is the next block's first; past the last block only
    // `next` may stand for it.
    const char after = b + 1 < count ? p[64] : next;
    const std::uint64_t mark_after = (marks >> 1) | (std::uint64_t{after == mark} << 63);
    // Shifting `cr` left puts each CR on the byte after it: in "a\r\nb\n" the LFs are bits 2 and
    // 4, the shifted CR is bit 2, and bit 4 remains as lone. A CR at byte 63 is shifted out, so it
    // reaches the next block through cr_carry.
    out[b] = {lf, lf & ~((cr << 1) | cr_carry), marks | (blanks & mark_after)};
    cr_carry = cr >> 63;
    ends |= Bytes::equal(p, ctrl_z);
  }
  return ends != 0;
}

#if defined(__x86_64__) || defined(__i386__)
bool mark_sse2(const char* p, std::size_t count, bool cr_before, char next, char mark,
               block_marks* out) {
  return mark_with<bytes_of_sse2>(p, count, cr_before, next, mark, out);
}

[[gnu::target("avx2")]] bool mark_avx2(const char* p, std::size_t count, bool cr_before, char next,
                                       char mark, block_marks* out) {
  return mark_with<bytes_of_avx2>(p, count, cr_before, next, mark, out);
}

[[gnu::target("avx512bw")]] bool mark_avx512(const char* p, std::size_t count, bool cr_before,
                                             char next, char mark, block_marks* out) {
  return mark_with<bytes_of_avx512>(p, count, cr_before, next, mark, out);
}

#else
bool mark_any(const char* p, std::size_t count, bool cr_before, char next, char mark,
              block_marks* out) {
  return mark_with<bytes_of_any>(p, count, cr_before, next, mark, out);
}

#endif
}  // namespace

std::vector<block_marker> usable_markers() {
#if defined(__x86_64__) || defined(__i386__)
  return runnable_ways<block_marker>(mark_avx512, mark_avx2, mark_sse2);
#else
  return {mark_any};
#endif
}

bool mark_blocks(const char* p, std::size_t count, bool cr_before, char next, char mark,
                 block_marks* out) {
  static const block_marker chosen = usable_markers().front();
  return chosen(p, count, cr_before, next, mark, out);
}

std::size_t find_lone_lf(const char* data, std::size_t size) {
  std::size_t i = 0;
  for (block_marks m; i + 64 <= size; i += 64) {
    // The two '\0' arguments affect only `marked`, which is not read here.
    mark_blocks(data + i, 1, i > 0 && data[i - 1] == '\r', '\0', '\0', &m);
    // The lowest set bit is the first lone LF; the count of trailing zeros is undefined for 0,
    // hence the test.
    if (m.lone_lf != 0) return i + static_cast<std::size_t>(__builtin_ctzll(m.lone_lf));
  }
  // Fewer than 64 bytes are left, too few for mark_blocks(), which reads whole blocks.
  for (; i < size; ++i) {
    if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) return i;
  }
  return size;
}

}  // namespace korvant
