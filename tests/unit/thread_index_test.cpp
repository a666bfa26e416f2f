#include "index/thread_index.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
  // The lengths are given because construction from a plain literal stops at the NUL, which would
  // make both keys "a".
  std::string with_nul("a\0b", 3), other("a\0c", 3);
  EXPECT_EQ(index.find_or_add(with_nul, is_new), 1u);
  EXPECT_EQ(index.find_or_add(other, is_new), 2u);
  EXPECT_EQ(index.find_or_add("a\r\x1a\xff\t", is_new), 3u);
  EXPECT_EQ(index.find_or_add(with_nul, is_new), 1u);
  EXPECT_EQ(index.find_or_add("a\r\x1a\xff\t", is_new), 3u);
}

TEST(thread_index, every_byte_of_a_key_goes_into_its_hash) {
  // Keys of every length a subject key has, each byte changed in turn: a byte the hash left
  // out would give two keys one hash, and the index would compare their bytes for nothing.
  for (std::size_t n = 1; n <= 30; ++n) {
    std::string key(n, 'k');
    for (std::size_t i = 0; i < n; ++i) key[i] = static_cast<char>('A' + i);
    const std::uint64_t unchanged = thread_index::hash(key);
    for (std::size_t i = 0; i < n; ++i) {
      std::string changed = key;
      changed[i] = '\xff';
      EXPECT_NE(thread_index::hash(changed), unchanged) << n << " bytes, byte " << i;
    }
  }
}

TEST(thread_index, keeps_every_number_through_growth) {
  thread_index index;
  bool is_new = false;
  for (int i = 0; i < 100000; ++i) {
    // An ASSERT ends the test at the first wrong number, where an EXPECT could report up to 100000
    // failures.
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

TEST(thread_index, gives_its_keys_in_thread_order_and_starts_over_when_cleared) {
  thread_index index;
  bool is_new = false;
  // Gives b 1, a 2, the empty key 3 and c 4; the second "b" adds nothing. After clear() "c" gets
  // 1, so no old number survives.
  for (const char* key : {"b", "a", "b", "", "c"}) index.find_or_add(key, is_new);
  std::vector<std::string> keys;
  index.for_each_key([&](std::string_view key) { keys.emplace_back(key); });
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "", "c"}));
  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.find_or_add("c", is_new), 1u);
  EXPECT_TRUE(is_new);
  EXPECT_EQ(index.find_or_add("b", is_new), 2u);
  keys.clear();
  index.for_each_key([&](std::string_view key) { keys.emplace_back(key); });
  EXPECT_EQ(keys, (std::vector<std::string>{"c", "b"}));
}

TEST(thread_index, keys_whose_hashes_share_their_low_half_stay_apart) {
  // A slot keeps the low half of its key's hash, which places the key and tells most others
  // apart without reading them. Keys equal there (found among many) must still be told apart,
  // and keep their numbers while the table grows around them.
  std::unordered_map<std::uint32_t, std::string> seen;
  std::vector<std::pair<std::string, std::string>> pairs;
  // With evenly spread hashes, three pairs equal in 32 bits turn up after roughly 160,000 keys,
  // far below the limit that keeps the loop finite.
  for (int i = 0; pairs.size() < 3 && i < 2000000; ++i) {
    std::string key = "Subject " + std::to_string(i);
    // emplace leaves an existing entry alone, so on a collision `it` still points to the earlier
    // key.
    auto [it, added] = seen.emplace(static_cast<std::uint32_t>(thread_index::hash(key)), key);
    if (!added) pairs.emplace_back(it->second, key);
  }
  ASSERT_EQ(pairs.size(), 3u);
  thread_index index;
  bool is_new = false;
  std::uint64_t number = 0;
  std::vector<std::uint64_t> numbers;
  for (const auto& [first, second] : pairs) {
    for (const std::string* key : {&first, &second}) {
      EXPECT_EQ(index.find_or_add(*key, is_new), ++number) << *key;
      EXPECT_TRUE(is_new) << *key;
      numbers.push_back(number);
      // The fillers make the table grow between the keys and use up numbers too: the first key
      // gets 1, its fillers 2 to 3001, the second key 3002. The running number in their names
      // keeps them distinct.
      for (int filler = 0; filler < 3000; ++filler, ++number) {
        index.find_or_add("filler " + std::to_string(number), is_new);
      }
    }
  }
  // Walks the pairs in the same order as above, so numbers[at] belongs to the key being looked up.
  std::size_t at = 0;
  for (const auto& [first, second] : pairs) {
    for (const std::string* key : {&first, &second}) {
      EXPECT_EQ(index.find_or_add(*key, is_new), numbers[at++]) << *key;
      EXPECT_FALSE(is_new) << *key;
    }
  }
}

}  // namespace
}  // namespace korvant
