/*
 * Maps a whole file read-only at construction and unmaps it at destruction. An empty file is never
 * mapped: data_ stays null and size_ 0, which the other methods rely on.
 */
#include "platform/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

void mapped_file::read_ahead(std::uint64_t offset, std::uint64_t size) const {
  // This also covers the empty file, whose data_ is null.
  if (offset >= size_) return;
  const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  // madvise() needs a page-aligned start: with pages of 4096 bytes, offset 10000 becomes 8192. The
  // end is only cut to the file's size.
  const std::uint64_t from = offset / page * page;
  const std::uint64_t to = std::min(size_, offset + size);
  ::madvise(const_cast<char*>(data_) + from, to - from, MADV_WILLNEED);
}

mapped_file::~mapped_file() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace korvant
