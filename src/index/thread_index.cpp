#include "index/thread_index.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace korvant {

namespace {
constexpr std::size_t initial_slots = 1024;

// The `n` bytes at p (1 to 7) as the low bytes of a word, the others 0. Where words hold their
// bytes in order, with loads of whole words that overlap rather than a copy of any length:
// a key's last bytes take no call of memcpy.
std::uint64_t last_bytes(const char* p, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 4) {
      std::uint32_t low, high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      return low | std::uint64_t{high} << (8 * (n - 4));
    }
    const auto byte = [&](std::size_t k) {
      return std::uint64_t{static_cast<unsigned char>(p[k])};
    };
    return byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
  } else {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    return word;
  }
}
}  // namespace

std::uint64_t thread_index::hash(std::string_view key) {
  // Eight bytes at a time, each step mixed by a multiply: keys are at most 30 bytes, so
  // this is four steps where a byte-wise hash takes thirty.
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ key.size();
  std::size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, key.data() + i, 8);
    h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  if (i < key.size()) {
    h = (h ^ last_bytes(key.data() + i, key.size() - i)) * 0x94d049bb133111ebull;
  }
  h ^= h >> 29;
  return h;
}

thread_index::thread_index() : table_(initial_slots, slot{empty_slot, 0, 0}) {}

std::string_view thread_index::key_of(const slot& s) const {
  return {arena_.data() + s.key_at + 1, static_cast<unsigned char>(arena_[s.key_at])};
}

std::uint64_t thread_index::find_or_add(std::string_view key, std::uint64_t key_hash,
                                        bool& is_new) {
  assert(key.size() < 256);
  assert(key_hash == hash(key));
  const auto hash_low = static_cast<std::uint32_t>(key_hash);
  std::size_t mask = table_.size() - 1;
  for (std::size_t i = hash_low & mask;; i = (i + 1) & mask) {
    const slot& s = table_[i];
    if (s.key_at == empty_slot) break;
    if (s.hash_low == hash_low && key_of(s) == key) {
      is_new = false;
      return s.thread;
    }
  }
  is_new = true;
  if (count_ >= ~std::uint32_t{0}) throw too_many_threads();
  if ((count_ + 1) * 2 > table_.size()) grow();
  std::uint64_t at = arena_.size();
  arena_.push_back(static_cast<char>(key.size()));
  arena_.insert(arena_.end(), key.begin(), key.end());
  mask = table_.size() - 1;
  std::size_t i = hash_low & mask;
  while (table_[i].key_at != empty_slot) i = (i + 1) & mask;
  table_[i] = slot{at, static_cast<std::uint32_t>(++count_), hash_low};
  return count_;
}

void thread_index::grow() {
  // Each slot keeps enough of its hash to find its place in the larger table, so the keys
  // themselves, all over the arena, are not read again.
  std::vector<slot> old(table_.size() * 2, slot{empty_slot, 0, 0});
  old.swap(table_);
  std::size_t mask = table_.size() - 1;
  for (const slot& s : old) {
    if (s.key_at == empty_slot) continue;
    std::size_t i = s.hash_low & mask;
    while (table_[i].key_at != empty_slot) i = (i + 1) & mask;
    table_[i] = s;
  }
}

void thread_index::clear() {
  if (count_ == 0) return;  // many small indexes are cleared again and again while empty
  arena_.clear();
  std::fill(table_.begin(), table_.end(), slot{empty_slot, 0, 0});
  count_ = 0;
}

std::size_t thread_index::memory_bytes() const {
  return arena_.capacity() + table_.capacity() * sizeof(slot);
}

}  // namespace korvant
