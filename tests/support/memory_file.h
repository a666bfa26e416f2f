#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace korvant::testing {

// An anonymous file holding `bytes`, positioned at its start; the caller closes it.
inline int memory_file(const std::string& bytes) {
  int fd = ::memfd_create("korvant-test", 0);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("memfd_create failed");
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Every byte of the file open at `fd`, read from its start.
inline std::string read_back(int fd) {
  std::string bytes;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, got);
  return bytes;
}

}  // namespace korvant::testing
