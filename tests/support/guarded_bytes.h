#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace korvant::testing {

// A copy of `bytes` that ends exactly where an unreadable page begins, so that a read past its
// end faults at once, as one past the end of a mapped file may.
class guarded_bytes {
 public:
  explicit guarded_bytes(const std::string& bytes) : size_(bytes.size()) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    span_ = (bytes.size() + page - 1) / page * page + page;
    void* base = ::mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<char*>(base);
    if (::mprotect(base_ + span_ - page, page, PROT_NONE) != 0) {
      ::munmap(base_, span_);
      throw std::runtime_error("mprotect failed");
    }
    data_ = base_ + span_ - page - size_;
    if (size_ > 0) std::memcpy(data_, bytes.data(), size_);
  }
  ~guarded_bytes() { ::munmap(base_, span_); }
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
