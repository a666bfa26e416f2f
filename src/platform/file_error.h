#pragma once

#include <stdexcept>
#include <string>

namespace korvant {

// The system's text for the error number `error` ("No space left on device"), as the Linux
// build words it on every platform.
std::string error_text(int error);

// What a failed file operation was doing.
// keep_attributes: giving a new file the original's extended attributes (its ACL among them).
enum class file_operation { open, create, read, write, keep_attributes };

// How the platform layer reports a failed file operation: what it was doing, on which file,
// and the system's error number. Run control words the text that the user sees. A work file
// has no name: its `path` is empty, and an `error` of 0 says that it held fewer bytes than
// were written to it.
class file_error : public std::runtime_error {
 public:
  file_error(file_operation operation, std::string path, int error);

  file_operation operation() const { return operation_; }
  const std::string& path() const { return path_; }
  int error() const { return error_; }

 private:
  file_operation operation_;
  std::string path_;
  int error_;
};

}  // namespace korvant
