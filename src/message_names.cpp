/*
 * Splits a file argument into directory and base name, then looks on disk for the message file and
 * backup that belong to it. The exact lower-case name is tried first; only when it is absent is
 * the directory searched for an extension in another case. The directory part keeps its trailing
 * slash, so names are joined by plain concatenation.
 */
#include "message_names.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace korvant {

file_names derive_names(const std::string& argument) {
  file_names names;
  // Only the file's own name loses its extension, from its last "." on (a DOS name has one
  // at most); dots in directory names belong to them.
  std::size_t slash = argument.rfind('/');
  std::size_t file_start = slash == std::string::npos ? 0 : slash + 1;
  names.dir = argument.substr(0, file_start);
  std::size_t dot = argument.rfind('.');
  // "mail.d/area" keeps "area" whole, since its last dot lies before file_start; "mail.d/a.b.ato"
  // gives "a.b".
  names.base =
      argument.substr(file_start, dot == std::string::npos || dot < file_start ? std::string::npos
                                                                               : dot - file_start);
  names.message_name = names.dir + names.base + ".ato";
  names.backup_name = names.dir + names.base + ".bak";
  return names;
}

namespace {
bool equal_ignoring_case(const char* a, const std::string& b) {
  // Without the length test, a longer extension such as "atox" would match "ato".
  return std::strlen(a) == b.size() && ::strncasecmp(a, b.c_str(), b.size()) == 0;
}
}  // namespace

std::optional<std::string> find_extension_variant(const std::string& dir, const std::string& base,
                                                  const std::string& ext) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be opened counts as holding no variant.
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> found;
  std::string prefix = base + ".";
  while (const dirent* entry = ::readdir(d)) {
    const char* n = entry->d_name;
    // The base must match in case; strncmp stops at the end of a shorter name, so n +
    // prefix.size() stays inside it.
    if (std::strncmp(n, prefix.c_str(), prefix.size()) == 0 &&
        equal_ignoring_case(n + prefix.size(), ext)) {
      found.emplace_back(n);
    }
  }
  ::closedir(d);
  if (found.empty()) return std::nullopt;
  // readdir's order is unspecified; taking the smallest makes "X.ATO" win over "X.Ato" on every
  // run.
  return *std::min_element(found.begin(), found.end());
}

std::string find_message_file(const file_names& names) {
  if (path_exists(names.message_name)) return names.message_name;
  if (auto variant = find_extension_variant(names.dir, names.base, "ato")) {
    return names.dir + *variant;
  }
  // Returned though nothing was found, so the caller still has a name; find_backup gives nullopt
  // instead.
  return names.message_name;
}

std::optional<std::string> find_backup(const file_names& names) {
  if (path_exists(names.backup_name)) return names.backup_name;
  if (auto variant = find_extension_variant(names.dir, names.base, "bak")) {
    return names.dir + *variant;
  }
  return std::nullopt;
}

}  // namespace korvant
