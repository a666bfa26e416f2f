/*
 * Turns the name typed into the set of names a run works with, and looks on disk for the message
 * file and for backups beside it. find_message_names() is the way in: an existing file with an
 * extension keeps its name through names_of_file(), and other names go through derive_names() and
 * then find_message_file(). Both paths leave ".bak" as the backup's extension, so
 * use_backup_suffix() has to come after them and before find_backup(). The functions look and
 * change nothing, so a name found free may be taken by the time it is used.
 */
#include "run/message_names.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/characters.h"
#include "platform/file_status.h"
#include "platform/paths.h"

namespace korvant {

// Works on the text alone, without asking the disk. "mail.d/FORUM.TXT" gives dir "mail.d/", base
// "FORUM" and message_name "mail.d/FORUM.ato"; in "mail.d/FORUM" the last "." lies before
// file_start, so the whole own name is the base.
file_names derive_names(const std::string& argument) {
  file_names names;
  // Only the file's own name loses its extension, from its last "." on (a DOS name has one
  // at most); dots in directory names belong to them.
  std::size_t slash = argument.find_last_of(directory_separators);
  std::size_t file_start = slash == std::string::npos ? 0 : slash + 1;
  names.dir = argument.substr(0, file_start);
  std::size_t dot = argument.rfind('.');
  names.base =
      argument.substr(file_start, dot == std::string::npos || dot < file_start ? std::string::npos
                                                                               : dot - file_start);
  names.message_name = names.dir + names.base + ".ato";
  names.backup_name = names.dir + names.base + ".bak";
  return names;
}

namespace {
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case is ignored for the letters A to Z only, as on the systems the files come from.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // With both ends given, std::equal answers false for different lengths, so "ato" does not match
  // "atom" and neither text is read past its end.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}
}  // namespace

std::optional<std::string> find_extension_variant(const std::string& dir, const std::string& base,
                                                  const std::string& ext) {
  std::optional<std::vector<std::string>> entries = directory_entries(dir);
  if (!entries) return std::nullopt;
  std::optional<std::string> first;
  const std::string prefix = base + ".";
  for (const std::string& name : *entries) {
    // The base must match exactly; the case is ignored in the extension alone. Entries may come in
    // any order, so the smallest is kept: of FORUM.Ato and FORUM.ATO the second wins, "T" being a
    // lower byte than "t".
    if (name.starts_with(prefix) &&
        equal_ignoring_case(std::string_view(name).substr(prefix.size()), ext) &&
        (!first || name < *first)) {
      first = name;
    }
  }
  return first;
}

namespace {
// The file's own name, after the last "/".
std::size_t own_name_start(const std::string& argument) {
  std::size_t slash = argument.find_last_of(directory_separators);
  return slash == std::string::npos ? 0 : slash + 1;
}

// The extension of the file's own name, without its ".": after its last ".", which must not be
// the name's first character (".profile" has none).
std::optional<std::string_view> extension_of(const std::string& argument) {
  const std::size_t start = own_name_start(argument);
  const std::size_t dot = argument.rfind('.');
  // A dot before `start` belongs to a directory's name. The view returned below points into
  // `argument`, which must outlive it.
  if (dot == std::string::npos || dot <= start) return std::nullopt;
  return std::string_view(argument).substr(dot + 1);
}

bool is_regular_file(const std::string& path) {
  file_status status;
  return status_of_path(path, status) == 0 && status.regular;
}
}  // namespace

file_names find_message_names(const std::string& argument, bool in_place) {
  const std::optional<std::string_view> extension = extension_of(argument);
  // In place, "FORUM.bak" is taken for the backup of FORUM.ato and so leads to that file. A file
  // whose status cannot be read counts as not regular and also takes the derived name.
  if (!extension || (in_place && equal_ignoring_case(*extension, "bak")) ||
      !is_regular_file(argument)) {
    file_names names = derive_names(argument);
    names.message_name = find_message_file(names);
    return names;
  }
  return names_of_file(name_as_stored(argument));
}

// "d/FORUM.ATO" has base "FORUM" and backup "d/FORUM.bak"; "d/CLIPS.HLP" keeps its whole name as
// base, and its backup is "d/CLIPS.HLP.bak".
file_names names_of_file(const std::string& path) {
  const std::optional<std::string_view> extension = extension_of(path);
  file_names names;
  const std::size_t start = own_name_start(path);
  names.dir = path.substr(0, start);
  names.base = extension && equal_ignoring_case(*extension, "ato")
                   ? path.substr(start, path.size() - start - extension->size() - 1)
                   : path.substr(start);
  names.message_name = path;
  names.backup_name = names.dir + names.base + ".bak";
  return names;
}

std::string find_message_file(const file_names& names) {
  if (path_exists(names.message_name)) return name_as_stored(names.message_name);
  if (auto variant = find_extension_variant(names.dir, names.base, "ato")) {
    return names.dir + *variant;
  }
  return names.message_name;
}

std::optional<std::string> find_backup(const file_names& names) {
  if (path_exists(names.backup_name)) return name_as_stored(names.backup_name);
  // find_extension_variant() puts the "." in itself, so a suffix such as "~" cannot be searched
  // for that way, and one with a "." loses it here.
  if (!names.backup_suffix.starts_with('.')) return std::nullopt;
  if (auto variant = find_extension_variant(names.dir, names.base, names.backup_suffix.substr(1))) {
    return names.dir + *variant;
  }
  return std::nullopt;
}

void use_backup_suffix(file_names& names, const std::string& suffix) {
  names.backup_suffix = suffix;
  names.backup_name = names.dir + names.base + suffix;
}

unsigned last_numbered_backup(const file_names& names) {
  const std::string own = names.message_name.substr(own_name_start(names.message_name));
  const std::string start = own + ".~";
  unsigned last = 0;
  std::optional<std::vector<std::string>> entries = directory_entries(names.dir);
  if (!entries) return 0;
  for (const std::string& name : *entries) {
    // At least one character must stand between the start and the closing "~". Without the length
    // test "FORUM.ato.~" would pass, its one "~" serving as both, and the length computed below
    // would wrap around.
    if (!name.starts_with(start) || !name.ends_with('~') || name.size() < start.size() + 2) {
      continue;
    }
    const std::string_view digits(name.data() + start.size(), name.size() - start.size() - 1);
    // Nine digits at most fit a 32-bit unsigned with room to count on; longer numbers are passed
    // over. "FORUM.ato.~012~" yields "012", which counts as 12.
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), is_digit)) continue;
    last = std::max(last, static_cast<unsigned>(std::stoul(std::string(digits))));
  }
  return last;
}

std::string numbered_backup_name(const file_names& names, unsigned number) {
  std::string digits = std::to_string(number);
  // The test also keeps the subtraction from wrapping: 7 becomes "007", while 1000 stays as it is.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return names.message_name + ".~" + digits + "~";
}

}  // namespace korvant
