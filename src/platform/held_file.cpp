#include <cerrno>

#include "platform/file_status.h"
#include "platform/paths.h"
#include "platform/private_file.h"

namespace korvant {

namespace {
// `path` names the file `held` describes, and nothing has been written to it since: a line
// appended at the last moment is another program's as much as a file put in its place.
bool stands_for(const std::string& path, const file_status& held) {
  file_status now;
  return status_of_name(path, now) == 0 && same_file(now, held) && unchanged_since(now, held);
}
}  // namespace

int replace_held_file(private_file& file, const std::string& path, const file_status& held,
                      bool& taken) {
  taken = false;
  if (int error = name_private_file(file, path); error != 0) return error;
  const int swapped = swap_names(file.temp_name, path);
  if (swapped == ENOSYS || swapped == EINVAL) {
    // Between this look and the rename another program could still put its file there.
    taken = !stands_for(path, held);
    return taken ? 0 : replace_with_private_file(file, path);
  }
  // Another program removed the original (or renamed it away).
  if (swapped == ENOENT) {
    taken = true;
    return 0;
  }
  if (swapped != 0) return swapped;
  // The stand-in name now stands for what `path` did.
  if (stands_for(file.temp_name, held)) {
    // Where it cannot be removed now, close-down tries again.
    if (remove_name(file.temp_name) == 0) file.temp_name.clear();
    return 0;
  }
  taken = true;
  if (int error = swap_names(file.temp_name, path); error != 0) {
    // The other program's file keeps the stand-in name, which nothing may then remove.
    file.temp_name.clear();
    return error;
  }
  return 0;
}

}  // namespace korvant
