#include "index/thread_index.h"

#include <gtest/gtest.h>

#include <string>

namespace korvant {
namespace {

TEST(thread_index, numbers_keys_in_the_order_first_met) {
  thread_index index;
  bool is_new = false;
  EXPECT_EQ(index.find_or_add("Modem", is_new), 1u);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(index.find_or_add("Printer", is_new), 2u);
  EXPECT_EQ(index.find_or_add("Modem", is_new), 1u);
  EXPECT_FALSE(is_new);
  EXPECT_EQ(index.find_or_add("modem", is_new), 3u);  // case counts
  EXPECT_EQ(index.find_or_add("", is_new), 4u);
  EXPECT_EQ(index.find_or_add("", is_new), 4u);
}

TEST(thread_index, keys_may_hold_any_byte) {
  thread_index index;
  bool is_new = false;
  std::string with_nul("a\0b", 3), other("a\0c", 3);
  EXPECT_EQ(index.find_or_add(with_nul, is_new), 1u);
  EXPECT_EQ(index.find_or_add(other, is_new), 2u);
  EXPECT_EQ(index.find_or_add("a\r\x1a\xff\t", is_new), 3u);
  EXPECT_EQ(index.find_or_add(with_nul, is_new), 1u);
  EXPECT_EQ(index.find_or_add("a\r\x1a\xff\t", is_new), 3u);
}

TEST(thread_index, keeps_every_number_through_growth) {
  thread_index index;
  bool is_new = false;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(index.find_or_add("thread " + std::to_string(i), is_new), std::uint64_t(i + 1));
  }
  for (int i = 0; i < 100000; i += 997) {
    EXPECT_EQ(index.find_or_add("thread " + std::to_string(i), is_new), std::uint64_t(i + 1));
    EXPECT_FALSE(is_new);
  }
  EXPECT_EQ(index.size(), 100000u);
  // About 33 to 65 bytes a key besides its own bytes.
  EXPECT_LT(index.memory_bytes(), 100000u * (65 + 13) * 2);
}

}  // namespace
}  // namespace korvant
