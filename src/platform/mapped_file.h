#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvant {

// A read-only view of the whole of an open file, as large as the file is when the view is
// made. The pages belong to the page cache, not to the process, so a view of a file of
// several GB costs no memory of its own.
class mapped_file {
 public:
  // How the pages come in: all at once while mapping, on one thread (`populate`), or at
  // each one's first touch (`lazy`), which lets the threads that read the view share the work.
  enum class paging { populate, lazy };

  // `fd` may be closed afterwards. Throws file_error (read, `name`) when the file cannot be
  // looked at or mapped.
  mapped_file(int fd, std::string_view name, paging pages = paging::populate);
  mapped_file(const mapped_file&) = delete;
  mapped_file& operator=(const mapped_file&) = delete;
  ~mapped_file();

  const char* data() const { return data_; }
  std::uint64_t size() const { return size_; }

  // Asks the system to read the bytes [offset, offset + size) from the disk now, without
  // waiting for them, so that they are in memory when they are read. Only a hint: where the
  // system cannot, nothing happens.
  void read_ahead(std::uint64_t offset, std::uint64_t size) const;

 private:
  // The flags of a POSIX mapping whose pages come in as `pages` asks, where the system can
  // say so (linux_mapped_file.cpp, posix_mapped_file.cpp).
  static int mapping_flags(paging pages);

  const char* data_ = nullptr;
  std::uint64_t size_ = 0;
};

}  // namespace korvant
