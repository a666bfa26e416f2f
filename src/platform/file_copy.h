#pragma once

#include <cstdint>
#include <string>

namespace korvant {

// Copies the whole of the regular file open at `from` (from its first byte, whatever its
// position) to `to`, a stream such as standard output, which may be a pipe, a terminal or a
// file opened for appending. Looks for interruptions between the writes (throws
// interruption). A failure throws file_error (write, `to_name`, errno).
void copy_whole_file(int from, int to, const std::string& to_name);

namespace detail {
// Copies bytes [at, size) of `from` to `to` through memory, as copy_whole_file does where the
// system has no faster way.
void copy_through_buffer(int from, int to, const std::string& to_name, std::uint64_t at,
                         std::uint64_t size);
}  // namespace detail

}  // namespace korvant
