#include "platform/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/file_error.h"

namespace korvant {

namespace {
[[noreturn]] void unreadable(std::string_view name) {
  throw file_error(file_operation::read, std::string(name), errno);
}
}  // namespace

mapped_file::mapped_file(int fd, std::string_view name, paging pages) {
  struct stat st;
  if (::fstat(fd, &st) != 0) unreadable(name);
  size_ = static_cast<std::uint64_t>(st.st_size);
  if (size_ == 0) return;  // mmap refuses empty views; there is nothing to read anyway
  void* view = ::mmap(nullptr, size_, PROT_READ, mapping_flags(pages), fd, 0);
  if (view == MAP_FAILED) unreadable(name);
  data_ = static_cast<const char*>(view);
}

mapped_file::~mapped_file() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace korvant
