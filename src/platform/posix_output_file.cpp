#include "platform/output_file.h"

namespace korvant {

// POSIX has no way to start the write-back of a range without waiting for it: everything
// goes to the disk at the final fsync.
void output_file::start_writeback(std::uint64_t, std::uint64_t) const {}

void output_file::reserve(std::uint64_t, std::uint64_t) const {
  // POSIX has no way to set room aside without changing the file's size: the writes find it.
}

}  // namespace korvant
