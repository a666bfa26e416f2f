#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvant {

// A checksum of a file's bytes by their place in the file, for telling whether two readers of
// the same file saw the same bytes. The file is read as 32-bit words, word k being the bytes
// at offsets 4k to 4k + 3 (little-endian, bytes outside the part summed counting as 0); each
// word is multiplied by a weight of its own that depends on k, and the products are added
// modulo 2^64. The sum is linear in the words, so the sums of parts of any sizes, taken in any
// order, add up to the sum of the whole: the scan may sum its chunks and the writer its copy
// tasks, however each cuts the file. Every weight is odd, so one word changed always changes
// the sum; two or more cancel out only by a chance near 2^-64.
//
// Returns the sum of `size` bytes at `bytes`, which stand at `offset` in the file.
std::uint64_t content_sum(const char* bytes, std::size_t size, std::uint64_t offset);

// Copies `size` bytes from `from` to `to` (which must not overlap) and returns the
// content_sum() of the bytes it copied, which stand at `offset` in the file.
std::uint64_t copy_and_sum(char* to, const char* from, std::size_t size, std::uint64_t offset);

// The ways of computing content_sum() and copy_and_sum() that this processor can run, the
// widest vector instructions first; the two functions take the first. All give the same sums
// (tests compare them).
struct content_summer {
  std::uint64_t (*sum)(const char* bytes, std::size_t size, std::uint64_t offset);
  std::uint64_t (*copy_and_sum)(char* to, const char* from, std::size_t size, std::uint64_t offset);
};
std::vector<content_summer> usable_summers();

}  // namespace korvant
