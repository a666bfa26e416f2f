#pragma once

#include <string>
#include <vector>

#include "platform/file_status.h"
#include "platform/unique_fd.h"

namespace korvant {

// A new, empty file in `dir`, readable and writable by its owner only, that no other process
// can open by name. Where the file system has O_TMPFILE it has no name at all (`temp_name`
// stays empty); otherwise it is created exclusively, without following links, under a stand-in
// name that says what it is and whose run made it (".FORUM.ato.korvant-PID-DIGITS.part" for
// `stands_for` "FORUM.ato", shortened to fit any directory), so that names planted by others
// never stop it; it is locked for as long as the descriptor is open, so that a later run can
// tell it from one of a live run (remove_dead_stand_ins). `needs_link`: the file will be given
// a name later (link_private_file); without it a stand-in name is removed at once, so that
// nothing is left behind whatever ends the process (where that fails, `temp_name` holds it,
// for the owner to remove when it is done with the file).
struct private_file {
  unique_fd fd;
  // A name the file has: the stand-in name of a file that needs a link, or one that could not
  // be removed at once. Its owner renames or removes it.
  std::string temp_name;
  int error = 0;  // the error number when no file could be made
};
private_file create_private_file(const std::string& dir, const std::string& stands_for,
                                 bool needs_link);

// Removes from `dir` the stand-in names that runs which no longer live left behind (a SIGKILL,
// a power cut), never one of a live run, and returns them.
std::vector<std::string> remove_dead_stand_ins(const std::string& dir);

// Gives `file` the name `path`, never replacing anything there: returns 0, EEXIST when
// something stands at `path`, or another error number.
int link_private_file(const private_file& file, const std::string& path);

// Gives `file`, when it has no name, a stand-in name beside `path` (in its directory);
// returns 0 or an error number.
int name_private_file(private_file& file, const std::string& path);

// Gives `file` the name `path` at once, replacing whatever file stands there (as rename()
// does); returns 0 or an error number. `file` must have been made in the directory of `path`.
int replace_with_private_file(private_file& file, const std::string& path);

// replace_with_private_file() where `path` should still stand for the file `held`, unchanged
// (its size and last change as `held` has them), but another program may have put a file of
// its own there or written to it: that is never replaced. Where the system can swap two names
// at once, `file` takes the name in one step and what it took the place of is looked at then
// (put back if it is not `held`, removed if it is); elsewhere `path` is looked at just before
// the rename. Returns 0 or an error number; `taken` turns
// true, and nothing is replaced, when `path` no longer stands for `held` unchanged, or for
// anything.
int replace_held_file(private_file& file, const std::string& path, const file_status& held,
                      bool& taken);

}  // namespace korvant
