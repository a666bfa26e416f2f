/*
 * Works on names and directories through POSIX calls: tests, renames, removes, lists and syncs
 * them, follows links and picks the work directory. Most functions return 0 or an errno value, or
 * an empty optional, rather than throwing on a failed system call. Nothing is shared between calls
 * except the file system itself.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/unique_fd.h"

namespace korvant {

bool path_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string name_as_stored(const std::string& path) {
  return path;  // POSIX names are exact
}

int detail::rename_by_link(const std::string& from, const std::string& to) {
  // A hard link refuses to replace, where the file system has links.
  if (retry_interrupted([&] { return ::link(from.c_str(), to.c_str()); }) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    // Saved first, because the unlink that takes the new name back may overwrite errno.
    int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  if (errno == EEXIST) return EEXIST;
  // Other link errors may only mean that links are unsupported, so rename is tried; it would
  // replace `to`, hence this look first.
  if (path_exists(to)) return EEXIST;
  return retry_interrupted([&] { return ::rename(from.c_str(), to.c_str()); }) == 0 ? 0 : errno;
}

int remove_name(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

bool take_back_name(const std::string& path, const file_status& linked) {
  file_status there;
  // A name that is gone or now stands for another file is left alone and counts as taken back.
  if (status_of_name(path, there) != 0 || !same_file(linked, there)) return true;
  return remove_name(path) == 0;
}

std::optional<std::vector<std::string>> directory_entries(const std::string& dir) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(d)) names.emplace_back(entry->d_name);
  ::closedir(d);
  return names;
}

int sync_directory(const std::string& dir) {
  unique_fd d(
      retry_interrupted([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!d.is_open()) return errno;
  if (retry_interrupted([&] { return ::fsync(d.get()); }) != 0) return errno;
  d.close();  // nothing was written through it: the fsync's result is the answer
  return 0;
}

std::optional<std::string> follow_links(const std::string& path) {
  std::string at = path;
  // The bound ends a cycle such as a -> b -> a, which yields nothing.
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    // A missing target ends the walk too, so a dangling link gives the name it points to.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    // The spare byte shows truncation: a result that fills the buffer means the target grew after
    // lstat, and is refused.
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t size = ::readlink(at.c_str(), target.data(), target.size());
    if (size < 0 || static_cast<std::size_t>(size) >= target.size()) return std::nullopt;
    target.resize(static_cast<std::size_t>(size));
    const std::size_t slash = at.rfind('/');
    // For /a/b/link, target ../c gives /a/b/../c, while target /c replaces the whole path.
    at = target.starts_with('/') || slash == std::string::npos ? target
                                                               : at.substr(0, slash + 1) + target;
  }
  return std::nullopt;
}

const std::string_view directory_separators = "/";

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // The root keeps its slash: /x gives /, and a/b gives a.
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {
bool is_directory(const char* path) {
  struct stat st;
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string work_directory() {
  const char* candidates[] = {std::getenv("TMP"), std::getenv("TMPDIR"), "/tmp"};
  for (const char* candidate : candidates) {
    if (is_directory(candidate)) return candidate;
  }
  return ".";
}

}  // namespace korvant
