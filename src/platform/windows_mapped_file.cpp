#include "platform/file_error.h"
#include "platform/mapped_file.h"
#include "platform/windows_text.h"

namespace korvant {

namespace {
[[noreturn]] void unreadable(std::string_view name) {
  throw file_error(file_operation::read, std::string(name), windows::last_error());
}
}  // namespace

// The view's pages come in at each one's first touch, whatever `pages` asks: a read error on
// one of them (a network file or a removable disk that went away) raises
// EXCEPTION_IN_PAGE_ERROR, which the lost_mapping_guard takes as the POSIX layers take SIGBUS.
mapped_file::mapped_file(int fd, std::string_view name, paging) {
  HANDLE file = windows::handle_of(fd);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size)) unreadable(name);
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  if (size_ == 0) return;  // an empty file cannot be mapped; there is nothing to read anyway
  HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) unreadable(name);
  void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  ::CloseHandle(mapping);  // the view keeps the mapping for as long as it lives
  if (view == nullptr) unreadable(name);
  data_ = static_cast<const char*>(view);
}

mapped_file::~mapped_file() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
}

void mapped_file::read_ahead(std::uint64_t, std::uint64_t) const {
  // Windows reads a mapped file ahead of its readers by itself.
}

}  // namespace korvant
