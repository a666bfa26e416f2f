#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace korvant {

// Owns a file descriptor and closes it when it goes out of scope. close() reports the error
// that closing a written file can still bring (a full disk on a network file system).
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept;
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  ~unique_fd();

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release();
  // Closes the descriptor; returns 0 or the error number of the failed close.
  int close();

 private:
  int fd_ = -1;
};

// Writes all `size` bytes, going on after interrupted and partial writes. Returns 0 or the
// error number of the write that failed (ENOSPC for a write that wrote nothing).
int write_all(int fd, const char* data, std::size_t size);

// Appends `size` bytes to `buf`, which holds `used` bytes, calling `flush` whenever it is
// full; `flush` must write the buffer out and set `used` to 0.
template <typename Flush>
void append_buffered(std::vector<char>& buf, std::size_t& used, const char* bytes, std::size_t size,
                     Flush&& flush) {
  while (size > 0) {
    if (used == buf.size()) flush();
    std::size_t take = std::min(size, buf.size() - used);
    std::memcpy(buf.data() + used, bytes, take);
    used += take;
    bytes += take;
    size -= take;
  }
}

// The names of one run, built from the argument as typed: `dir` is everything up to and
// including the last "/", `base` the file's own name up to its last ".".
struct file_names {
  std::string dir;
  std::string base;
  std::string name;    // dir + base + ".ato"
  std::string backup_name;  // dir + base + ".bak"
};

file_names derive_names(const std::string& argument);

// True when anything stands at `path`, a dangling link included.
bool path_exists(const std::string& path);

// The first name in `dir`, in byte order, that is `base` + "." + an extension equal to `ext`
// when case is ignored (FORUM.ATO for base FORUM and ext "ato"). Returns the name without the
// directory, or nothing when there is none or the directory cannot be read.
std::optional<std::string> find_extension_variant(const std::string& dir, const std::string& base,
                                                  const std::string& ext);

// Renames `from` to `to` unless something already stands at `to`; returns 0 or an error
// number (EEXIST when `to` appeared after it was checked).
int rename_no_replace(const std::string& from, const std::string& to);

// A new, empty file in `dir`, readable and writable by its owner only, that no other process
// can open by name. Where the file system has O_TMPFILE it has no name at all (`temp_name`
// stays empty); otherwise it is created exclusively, without following links, under a fresh
// name that begins with `name_prefix` (a path in `dir`) and ends in random digits, so that
// names planted by others never stop it. `needs_link`: the file will be given a name later
// (link_private_file); without it a fallback name is removed at once, so that nothing is left
// behind whatever ends the process.
struct private_file {
  unique_fd fd;
  std::string temp_name;  // the fallback name, for a file that needs a link
  int error = 0;          // the error number when no file could be made
};
private_file create_private_file(const std::string& dir, const std::string& name_prefix,
                                 bool needs_link);

// Gives `file` the name `path`, never replacing anything there: returns 0, EEXIST when
// something stands at `path`, or another error number.
int link_private_file(const private_file& file, const std::string& path);

// Gives `file` the name `path` at once, replacing whatever file stands there (as rename()
// does); returns 0 or an error number. `file` must have been made in the directory of `path`.
int replace_with_private_file(private_file& file, const std::string& path);

// Makes the directory's entries durable (fsync of the directory); returns 0 or an error number.
int sync_directory(const std::string& dir);

// The directory part of `path`, "." when it has none.
std::string directory_of(const std::string& path);

// The directory that holds the work files: TMP when it names a directory, else TMPDIR when
// it does, else /tmp, else the current directory.
std::string work_directory();

}  // namespace korvant
