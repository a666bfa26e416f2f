#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvant::testing {

// A copy of `bytes` that ends exactly where an unreadable page begins, so that a read past its
// end faults at once, as one past the end of a mapped file may.
class guarded_bytes {
 public:
  // Made and released per platform (posix_test_system.cpp, windows_test_system.cpp).
  explicit guarded_bytes(const std::string& bytes);
  ~guarded_bytes();
  guarded_bytes(const guarded_bytes&) = delete;
  guarded_bytes& operator=(const guarded_bytes&) = delete;

  // Null when empty, as the view of an empty file is.
  const char* data() const { return size_ == 0 ? nullptr : data_; }
  std::uint64_t size() const { return size_; }

 private:
  char* base_ = nullptr;
  char* data_ = nullptr;
  std::size_t span_ = 0;
  std::size_t size_ = 0;
};

}  // namespace korvant::testing
