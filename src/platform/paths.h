#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.h"

namespace korvant {

// True when anything stands at `path`, a dangling link included.
bool path_exists(const std::string& path);

// `path` with its last part spelt as the directory holds it: on a file system that ignores
// case, the name typed may differ from the one stored, and the stored one is what the run
// shows and keeps. `path` itself where names are exact, or where nothing stands there.
std::string name_as_stored(const std::string& path);

// Renames `from` to `to` unless something already stands at `to`; returns 0 or an error
// number (EEXIST when `to` appeared after it was checked). It allocates nothing and makes only
// async-signal-safe calls, so that the SIGBUS handler can put the backup back with it too.
int rename_no_replace(const std::string& from, const std::string& to);

namespace detail {
// rename_no_replace where the system has no rename that refuses to replace (POSIX): a hard
// link, then the old name removed; where links are not supported, a rename after a look at
// `to`. Async-signal-safe as well.
int rename_by_link(const std::string& from, const std::string& to);
}  // namespace detail

// Swaps the files that the names `a` and `b` stand for, at once: returns 0, ENOSYS where the
// system cannot, EINVAL where the file system cannot, or another error number.
int swap_names(const std::string& a, const std::string& b);

// Removes the name `path`; returns 0 or an error number.
int remove_name(const std::string& path);

// Takes back the name `path` that was given to the file `linked` describes, if it still
// names that file. False when the name still stands for it.
bool take_back_name(const std::string& path, const file_status& linked);

// The names in directory `dir` ("" is the current one), "." and ".." included, in no
// particular order; nothing when it cannot be read.
std::optional<std::vector<std::string>> directory_entries(const std::string& dir);

// Makes the directory's entries durable (fsync of the directory); returns 0 or an error number.
int sync_directory(const std::string& dir);

// What `path` names once every symbolic link of its last part is followed, link by link as
// sed --follow-symlinks does: a relative target counts from the link's directory. `path`
// itself when it is no link; nothing when the links go round or cannot be read.
std::optional<std::string> follow_links(const std::string& path);

// What stands between the parts of a name: "/", and on Windows "\\" as well.
extern const std::string_view directory_separators;

// The directory part of `path`, "." when it has none.
std::string directory_of(const std::string& path);

// The directory that holds the work files: TMP when it names a directory, else TMPDIR when
// it does, else /tmp, else the current directory.
std::string work_directory();

}  // namespace korvant
