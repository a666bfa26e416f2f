#pragma once

#include <optional>
#include <string>

namespace korvant {

// How a run finds its files from the name typed: the message file (".ato"), the backup
// (".bak") beside it, and the names that differ from them only in the case of the extension,
// as files copied from case-blind systems have.

// The names of one run, built from the argument as typed: `dir` is everything up to and
// including the last "/", `base` the file's own name up to its last ".".
struct file_names {
  std::string dir;
  std::string base;
  std::string message_name;  // dir + base + ".ato"
  std::string backup_name;   // dir + base + ".bak"
};

file_names derive_names(const std::string& argument);

// The first name in `dir`, in byte order, that is `base` + "." + an extension equal to `ext`
// when case is ignored (FORUM.ATO for base FORUM and ext "ato"). Returns the name without the
// directory, or nothing when there is none or the directory cannot be read.
std::optional<std::string> find_extension_variant(const std::string& dir, const std::string& base,
                                                  const std::string& ext);

// The message file: base + ".ato", or else the first name that differs from it only in the
// case of the extension (FORUM.ATO); base + ".ato" when there is neither.
std::string find_message_file(const file_names& names);

// Anything at base + ".bak", or at a name that differs from it only in the case of the
// extension, is a backup that a run must not overwrite.
std::optional<std::string> find_backup(const file_names& names);

}  // namespace korvant
