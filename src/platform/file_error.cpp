/*
 * Words a failed file operation for what() and keeps its parts.
 */
#include "platform/file_error.h"

#include <cstring>

namespace korvant {

namespace {
// A plain description for whoever logs the exception unworded.
std::string describe(file_operation operation, const std::string& path, int error) {
  static constexpr const char* verbs[] = {"open", "create", "read", "write"};
  // A read with an empty path and error 0 gives "read work file: fewer bytes than written".
  return std::string(verbs[static_cast<int>(operation)]) + " " +
         (path.empty() ? "work file" : path) + ": " +
         (error == 0 ? "fewer bytes than written" : error_text(error));
}
}  // namespace

// The base is initialised first, so describe() reads `path` before it is moved from.
file_error::file_error(file_operation operation, std::string path, int error)
    : std::runtime_error(describe(operation, path, error)),
      operation_(operation),
      path_(std::move(path)),
      error_(error) {}

}  // namespace korvant
