#include <cerrno>
#include <cstdint>
#include <random>

#include "platform/private_file.h"
#include "platform/stand_ins.h"

namespace korvant {

// POSIX has no unnamed files: every new file and work file is made under a stand-in name,
// which a work file loses at once.
private_file create_private_file(const std::string& dir, const std::string& stands_for,
                                 bool needs_link) {
  return stand_ins::create(dir, stands_for, needs_link);
}

int stand_ins::link_unnamed(int, const std::string&) {
  return ENOTSUP;  // never asked: a file that needs a link keeps its stand-in name
}

std::uint64_t stand_ins::random_number() {
  // The C++ library reads the system's source of randomness its own way on each system.
  try {
    std::random_device source;
    return (std::uint64_t{source()} << 32) ^ source();
  } catch (const std::exception&) {
    return static_cast<std::uint64_t>(stand_ins::this_process()) * 0x9e3779b97f4a7c15ull;
  }
}

}  // namespace korvant
