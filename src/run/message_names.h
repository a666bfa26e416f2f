#pragma once

#include <optional>
#include <string>

namespace korvant {

// How a run finds its files from the name typed: the message file, the backup beside it, and
// the names that differ from them only in the case of the extension, as files copied from
// case-blind systems have. Where the file system itself ignores case (Windows), those are one
// file, and a name found is the one the directory holds (name_as_stored).

// The names of one run. `dir` is everything of the name typed up to and including the last
// "/"; `base` is what the backup's extension follows: the file's own name up to its last "."
// for a ".ato" file (of any case), the whole own name for any other.
struct file_names {
  std::string dir;
  std::string base;
  std::string message_name;  // the file sorted, checked or listed
  std::string backup_name;   // dir + base + backup_suffix
  std::string backup_suffix = ".bak";
};

// Gives `names` the simple backup's `suffix` in place of ".bak" (--suffix).
void use_backup_suffix(file_names& names, const std::string& suffix);

// The highest number of the message file's numbered backups (NAME.~1~, NAME.~002~ and so on
// beside it, as GNU's tools name them), or 0 when it has none.
unsigned last_numbered_backup(const file_names& names);

// The name of the message file's numbered backup `number`: NAME.~001~, three digits at
// least, so that ls lists them in order.
std::string numbered_backup_name(const file_names& names, unsigned number);

// The names that a name typed stands for when it is not itself the message file: base + ".ato",
// the extension typed (if any) dropped.
file_names derive_names(const std::string& argument);

// The first name in `dir`, in byte order, that is `base` + "." + an extension equal to `ext`
// when case is ignored (FORUM.ATO for base FORUM and ext "ato"). Returns the name without the
// directory, or nothing when there is none or the directory cannot be read.
std::optional<std::string> find_extension_variant(const std::string& dir, const std::string& base,
                                                  const std::string& ext);

// The names of a run from the name typed, in this order: a name whose own name has an
// extension and that is a regular file is the message file exactly as typed (CLIPS.HLP,
// FORUM.ATO beside FORUM.ato), except a ".bak" name when `in_place` (it names a backup);
// otherwise derive_names() with the message file that find_message_file() finds.
file_names find_message_names(const std::string& argument, bool in_place);

// The names of the existing file `path` itself: its backup replaces the extension of a ".ato"
// file (of any case) and follows the whole name of any other.
file_names names_of_file(const std::string& path);

// The message file: base + ".ato", or else the first name that differs from it only in the
// case of the extension (FORUM.ATO); base + ".ato" when there is neither.
std::string find_message_file(const file_names& names);

// Anything at the backup name, or (for a suffix that begins with ".") at a name that differs
// from it only in the case of the extension, is a backup that a run must not overwrite.
std::optional<std::string> find_backup(const file_names& names);

}  // namespace korvant
