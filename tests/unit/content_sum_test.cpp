/*
 * Checks a sum over bytes in which each byte counts according to its place in the file, so that
 * parts summed separately add up to the sum of the whole. The tests share one constant buffer and
 * pass content_sum the position of the first byte along with the data. They cover cutting,
 * changing and moving bytes, summing while copying, and agreement between the usable
 * implementations.
 */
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

TEST(content_sum, a_copy_sums_what_it_copied) {
  for (std::size_t from : {std::size_t{0}, std::size_t{3}, std::size_t{4000}}) {
    const std::string part = file.substr(from);
    // The source ends where an unreadable page begins: the copy reads nothing past it.
    guarded_bytes source(part);
    std::string copy(part.size(), '\0');
    EXPECT_EQ(copy_and_sum(copy.data(), source.data(), part.size(), from),
              content_sum(part.data(), part.size(), from))
        << "from " << from;
    EXPECT_EQ(copy, part) << "from " << from;
  }
}

TEST(content_sum, every_way_of_summing_gives_the_same_sums) {
  const std::vector<content_summer> summers = usable_summers();
  // back() below needs at least one entry.
  ASSERT_FALSE(summers.empty());
  for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                           std::size_t{61}, std::size_t{4090}}) {
    // The last size is 8275, which from the largest start, 4090, ends exactly at the end of the
    // file.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{17}, std::size_t{64},
          std::size_t{131}, std::size_t{4096}, file.size() - 4090}) {
      // The last way in the list serves as the reference for the others.
      const std::uint64_t expected = summers.back()(file.data() + from, size, from);
      for (std::size_t i = 0; i < summers.size(); ++i) {
        EXPECT_EQ(summers[i](file.data() + from, size, from), expected)
            << "way " << i << " of " << summers.size() << ", " << size << " bytes from " << from;
      }
    }
  }
}

}  // namespace
}  // namespace korvant
