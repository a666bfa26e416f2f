#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace korvant {

// A file holds more distinct subjects than a record can number (2^31).
class too_many_threads : public std::length_error {
 public:
  too_many_threads() : std::length_error("more threads than a record can number") {}
};

// The subject keys seen so far, each with its thread number (1, 2, 3, ... in the order the
// keys were first met). Keys are compared byte for byte; any byte may appear in them.
// Memory per key: the key's bytes plus one length byte in one arena (which may hold up to
// as much again in spare capacity while it grows), and 16 bytes of open addressing table
// kept between a quarter and a half full, so 33 to 65 bytes besides the key: 200,000
// threads of 25-byte subjects take about 16 MB.
class thread_index {
 public:
  thread_index();

  // The thread number of `key`; a key not seen before gets the next number. `is_new` tells
  // which of the two happened.
  std::uint64_t find_or_add(std::string_view key, bool& is_new) {
    return find_or_add(key, hash(key), is_new);
  }
  // The same for a key whose hash() the caller has computed.
  std::uint64_t find_or_add(std::string_view key, std::uint64_t key_hash, bool& is_new);

  // The hash by which keys are found. A caller that looks up many keys at once computes them
  // ahead and prefetch()es, so that the table's memory is read for several keys at a time
  // instead of one after the other: a large index does not fit in the caches.
  static std::uint64_t hash(std::string_view key);
  void prefetch(std::uint64_t key_hash) const {
    __builtin_prefetch(&table_[key_hash & (table_.size() - 1)]);
  }

  std::uint64_t size() const { return count_; }
  std::size_t memory_bytes() const;

  // Calls `visit(std::string_view key)` for every key, in thread order.
  template <typename Visit>
  void for_each_key(Visit&& visit) const;

  // Forgets every key but keeps the memory, for an index that is filled again.
  void clear();

 private:
  struct slot {
    std::uint64_t key_at;  // position of the key's length byte in arena_; empty_slot if free
    std::uint32_t thread;
    // The low half of the key's hash: it places the key in any table up to 2^32 slots and
    // tells most other keys apart without a look at their bytes, elsewhere in memory.
    std::uint32_t hash_low;
  };
  static constexpr std::uint64_t empty_slot = ~std::uint64_t{0};

  std::string_view key_of(const slot& s) const;
  void grow();

  std::vector<char> arena_;
  std::vector<slot> table_;
  std::uint64_t count_ = 0;
};

template <typename Visit>
void thread_index::for_each_key(Visit&& visit) const {
  // The arena holds the keys in the order they were added, each after its length byte.
  for (std::size_t at = 0; at < arena_.size(); at += 1 + static_cast<unsigned char>(arena_[at])) {
    visit(std::string_view(arena_.data() + at + 1, static_cast<unsigned char>(arena_[at])));
  }
}

}  // namespace korvant
