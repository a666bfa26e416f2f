#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace korvant {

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
  std::uint64_t find_or_add(std::string_view key, bool& is_new);

  std::uint64_t size() const { return count_; }
  std::size_t memory_bytes() const;

 private:
  struct slot {
    std::uint64_t key_at;  // position of the key's length byte in arena_; empty_slot if free
    std::uint64_t thread;
  };
  static constexpr std::uint64_t empty_slot = ~std::uint64_t{0};

  std::string_view key_of(const slot& s) const;
  void grow();

  std::vector<char> arena_;
  std::vector<slot> table_;
  std::uint64_t count_ = 0;
};

}  // namespace korvant
