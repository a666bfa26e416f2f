#pragma once

#include <stdexcept>
#include <string>

#include "platform/unique_fd.h"
#include "support/test_system.h"

namespace korvant::testing {

// An anonymous file holding `bytes`, positioned at its start; the caller closes it.
inline int memory_file(const std::string& bytes) {
  int fd = anonymous_file();
  if (write_all(fd, bytes.data(), bytes.size()) != 0 || move_to_start(fd) != 0) {
    throw std::runtime_error("cannot fill an anonymous file");
  }
  return fd;
}

// Every byte of the file open at `fd`, read from its start.
inline std::string read_back(int fd) {
  std::string bytes;
  char buf[65536];
  move_to_start(fd);
  for (std::size_t got; read_some(fd, buf, sizeof buf, got) == 0 && got > 0;) {
    bytes.append(buf, got);
  }
  return bytes;
}

}  // namespace korvant::testing
