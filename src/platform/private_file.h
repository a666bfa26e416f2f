#pragma once

#include <string>

#include "platform/unique_fd.h"

namespace korvant {

// A new, empty file in `dir`, readable and writable by its owner only, that no other process
// can open by name. Where the file system has O_TMPFILE it has no name at all (`temp_name`
// stays empty); otherwise it is created exclusively, without following links, under a fresh
// name that begins with `name_prefix` (a path in `dir`) and ends in random digits, so that
// names planted by others never stop it. `needs_link`: the file will be given a name later
// (link_private_file); without it a fallback name is removed at once, so that nothing is left
// behind whatever ends the process (where that fails, `temp_name` holds it, for the owner to
// remove when it is done with the file).
struct private_file {
  unique_fd fd;
  // A name the file has: the fallback name of a file that needs a link, or one that could not
  // be removed at once. Its owner renames or removes it.
  std::string temp_name;
  int error = 0;  // the error number when no file could be made
};
private_file create_private_file(const std::string& dir, const std::string& name_prefix,
                                 bool needs_link);

// Gives `file` the name `path`, never replacing anything there: returns 0, EEXIST when
// something stands at `path`, or another error number.
int link_private_file(const private_file& file, const std::string& path);

// Gives `file` the name `path` at once, replacing whatever file stands there (as rename()
// does); returns 0 or an error number. `file` must have been made in the directory of `path`.
int replace_with_private_file(private_file& file, const std::string& path);

}  // namespace korvant
