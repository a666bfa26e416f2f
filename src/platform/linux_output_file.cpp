#include <fcntl.h>

#include "platform/output_file.h"

namespace korvant {

void output_file::start_writeback(std::uint64_t offset, std::uint64_t size) const {
  // Only a hint: a file system without it still gets everything at the final fsync.
  ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
}

void output_file::reserve(std::uint64_t offset, std::uint64_t size) const {
  if (size == 0) return;
  ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size));
}

}  // namespace korvant
