#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace korvant {

// The new file while several threads fill disjoint ranges of it at known offsets. Borrows
// the descriptor, which must stay open while the object is used; every call may come from
// any thread. Failures throw file_error (write, NAME, errno).
class output_file {
 public:
  output_file(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

  // Writes all `size` bytes at `offset`, going on after interrupted and partial writes.
  void write_at(const char* data, std::size_t size, std::uint64_t offset) const;
  // Hands the bytes [offset, offset + size) to the disk without waiting for them, so that a
  // later fsync finds little left to do. Where the system cannot, nothing happens.
  void start_writeback(std::uint64_t offset, std::uint64_t size) const;
  // Sets aside room for the bytes [offset, offset + size) without changing the file's size,
  // so that writing them needs no allocation of its own and the disk gets them in one piece.
  // Only a hint: where the system cannot, nothing happens, and a full disk is told by the
  // writes.
  void reserve(std::uint64_t offset, std::uint64_t size) const;
  // Whether flush() may run while other threads write, without holding up their writes.
  static bool flushes_beside_writes();
  // Makes what is written so far durable, as the fsync at the end will.
  void flush() const {
    if (int error = sync_file(fd_); error != 0) fail(error);
  }
  // The file's size as the file system holds it.
  std::uint64_t size() const;

  [[noreturn]] void fail(int error) const;

 private:
  int fd_;
  std::string name_;
};

}  // namespace korvant
