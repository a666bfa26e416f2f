#include "platform/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>
#include <string>

#include "platform/file_error.h"

namespace korvant {

mapped_file::mapped_file(int fd, std::uint64_t size, const std::string_view name, paging pages)
    : size_(size) {
  if (size == 0) return;  // mmap refuses empty views; there is nothing to read anyway
  int flags = MAP_SHARED | (pages == paging::populate ? MAP_POPULATE : 0);
  void* view = ::mmap(nullptr, size, PROT_READ, flags, fd, 0);
  if (view == MAP_FAILED) {
    throw file_error(file_operation::read, std::string(name), errno);
  }
  data_ = static_cast<const char*>(view);
}

mapped_file::~mapped_file() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace korvant
