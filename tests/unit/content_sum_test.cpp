#include "platform/content_sum.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/guarded_bytes.h"

namespace korvant {
namespace {

using testing::guarded_bytes;

// Bytes of every value, in no order, over several of the regions whose weights repeat.
std::string varied_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The fixed start value gives the same bytes on each run.
  std::uint32_t x = 12345;
  for (char& c : bytes) {
    // Unsigned arithmetic wraps at 32 bits by definition. The low bits of such a generator repeat
    // quickly, so the byte is taken from bits 23 to 30.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return bytes;
}

// 12365 bytes: three whole regions of 4096 and a tail of 77.
const std::string file = varied_bytes(3 * 4096 + 77);

// The sum of `file` cut into parts of the sizes given in turn, starting at `from`.
std::uint64_t sum_in_parts(std::size_t from, const std::vector<std::size_t>& sizes) {
  std::uint64_t sum = 0;
  for (std::size_t at = from, i = 0; at < file.size(); ++i) {
    // The last part is cut to what is left. Sizes 5, 16 and 7 from 0 give parts at 0, 5, 21, 28
    // and so on; a size of 0 would never advance.
    std::size_t n = std::min(sizes[i % sizes.size()], file.size() - at);
    // The part's place in the file goes in as well, not its place in the cut; without it the parts
    // would not add up.
    sum += content_sum(file.data() + at, n, at);
    at += n;
  }
  return sum;
}

TEST(content_sum, the_parts_of_any_cut_add_up_to_the_whole) {
  const struct {
    const char* what;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {"byte by byte", {1}},
      {"parts of 3, across every word border", {3}},
      {"parts of 5, 16 and 7 in turn", {5, 16, 7}},
      {"a message's length", {417}},
      {"one region and a byte", {4097}},
      {"one part that is all", {file.size()}},
  };
  // The start itself, an odd address, and the last byte of the first region.
  for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{4095}}) {
    const std::uint64_t whole = content_sum(file.data() + from, file.size() - from, from);
    for (const auto& c : cases) {
      EXPECT_EQ(sum_in_parts(from, c.sizes), whole) << c.what << ", from " << from;
    }
  }
}

TEST(content_sum, any_byte_changed_changes_the_sum) {
  const std::uint64_t whole = content_sum(file.data(), file.size(), 0);
  for (std::size_t at = 0; at < file.size(); ++at) {
    // The lowest bit, the highest bit and all eight; none is zero, so the byte always differs.
    for (int change : {1, 0x80, 0xff}) {
      std::string changed = file;
      changed[at] = static_cast<char>(changed[at] ^ change);
      ASSERT_NE(content_sum(changed.data(), changed.size(), 0), whole)
          << "byte " << at << " ^ " << change;
    }
  }
}

TEST(content_sum, bytes_moved_elsewhere_change_the_sum) {
  const std::uint64_t whole = content_sum(file.data(), file.size(), 0);
  const struct {
    const char* what;
    std::size_t first;
    std::size_t second;
    std::size_t size;
  } cases[] = {
      {"two neighbouring bytes swapped", 100, 101, 1},
      {"two words of one region swapped", 8, 1000, 4},
      {"the same place of two regions swapped", 12, 4096 + 12, 4},
      {"two lines swapped", 300, 9000, 79},
  };
  for (const auto& c : cases) {
    std::string moved = file;
    for (std::size_t i = 0; i < c.size; ++i) std::swap(moved[c.first + i], moved[c.second + i]);
    // Swapping equal bytes would change nothing and prove nothing, so the case first has to alter
    // the file.
    ASSERT_NE(moved, file) << c.what;
    EXPECT_NE(content_sum(moved.data(), moved.size(), 0), whole) << c.what;
  }
  // The same bytes one place further on.
  EXPECT_NE(content_sum(file.data(), file.size(), 1), whole);
}

// Spans of `file` (the bytes from `from` on, `size` of them) at which the ways of summing and
// copying take different steps.
struct span_case {
  const char* what;
  std::size_t from;
  std::size_t size;
};

std::vector<span_case> span_cases() {
  std::vector<span_case> cases;
  // Spans of up to 70 words, after each length of head and ending in each length of tail: too
  // short for a vector, or with every count of words that a loop of two vectors a step leaves
  // (up to 32, with the widest).
  for (std::size_t from = 0; from < 4; ++from) {
    for (std::size_t size = 0; size <= 280; ++size) cases.push_back({"short", from, size});
  }
  // A region's border at every place of a span, both of its parts shorter or longer than a
  // vector of words.
  for (std::size_t before = 0; before <= 150; ++before) {
    cases.push_back({"across a region's border", 4096 - before, 150});
  }
  cases.push_back({"a message's length", 61, 417});
  cases.push_back({"two whole regions", 4096, 8192});
  cases.push_back({"all but the first bytes, over four regions", 4090, file.size() - 4090});
  return cases;
}

// The sum of the bytes [from, from + size) of `file`, each summed alone.
std::uint64_t sum_of_each_byte(std::size_t from, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t at = from; at < from + size; ++at) sum += content_sum(&file[at], 1, at);
  return sum;
}

TEST(content_sum, every_way_sums_a_span_as_the_sum_of_its_bytes) {
  const std::vector<content_summer> summers = usable_summers();
  ASSERT_FALSE(summers.empty());
  for (const span_case& c : span_cases()) {
    // The span ends where an unreadable page begins: the sum reads nothing past it.
    const guarded_bytes span(file.substr(c.from, c.size));
    const std::uint64_t expected = sum_of_each_byte(c.from, c.size);
    for (std::size_t i = 0; i < summers.size(); ++i) {
      EXPECT_EQ(summers[i].sum(span.data(), c.size, c.from), expected)
          << c.what << ", way " << i << " of " << summers.size() << ", " << c.size << " bytes from "
          << c.from;
    }
  }
}

TEST(content_sum, every_way_copies_exactly_the_bytes_it_sums) {
  constexpr std::size_t margin = 64;
  constexpr char untouched = '\x5a';
  const std::vector<content_summer> summers = usable_summers();
  for (const span_case& c : span_cases()) {
    const std::string part = file.substr(c.from, c.size);
    // The copy reads nothing past the source, which ends where an unreadable page begins, and
    // writes nothing around its place.
    const guarded_bytes source(part);
    for (std::size_t i = 0; i < summers.size(); ++i) {
      std::string copy(margin + c.size + margin, untouched);
      EXPECT_EQ(summers[i].copy_and_sum(copy.data() + margin, source.data(), c.size, c.from),
                summers[i].sum(source.data(), c.size, c.from))
          << c.what << ", way " << i << ", " << c.size << " bytes from " << c.from;
      EXPECT_EQ(copy, std::string(margin, untouched) + part + std::string(margin, untouched))
          << c.what << ", way " << i << ", " << c.size << " bytes from " << c.from;
    }
  }
}

}  // namespace
}  // namespace korvant
