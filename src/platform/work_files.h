#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace korvant {

// A temporary work file, read and written through one buffer like a "w+" stream: writes
// append, rewind() switches to reading from the first byte. Its bytes come back exactly as
// written (no text-mode translation). It has no name, so nothing can open it and nothing is
// left of it once its descriptor is closed, however the process ends (where the system could
// not remove the name it was made under, remove() tries again). Failures throw
// file_error without a path.
class work_file {
 public:
  // `leftover_name`: the name the file could not lose when it was made, removed with it.
  explicit work_file(unique_fd fd, std::string leftover_name = {});
  work_file(const work_file&) = delete;
  work_file& operator=(const work_file&) = delete;

  int fd() const { return fd_.get(); }

  void write(const void* data, std::size_t size);
  // Flushes what was written and positions at the first byte for reading.
  void rewind();
  // Reads up to `size` bytes; fewer only at the end of the file.
  std::size_t read(void* data, std::size_t size);
  // Reads up to `size` bytes from `offset` on (fewer only at the end of the file); several
  // threads may read at once. Sees what rewind() or park() wrote out, not what is still
  // buffered. The stream's place is then unknown (Windows moves it): rewind() before the next
  // read().
  std::size_t read_at(void* data, std::size_t size, std::uint64_t offset) const;
  // Writes out the buffer and gives its memory back until the file is used again, for work
  // files that wait their turn (the sort's runs).
  void park();
  // Closes the file, which deletes it.
  void remove();

 private:
  void flush();
  void put(const char* bytes, std::size_t size);

  unique_fd fd_;
  std::string leftover_name_;
  std::vector<char> buf_;  // allocated on first use
  std::size_t pos_ = 0;    // writing: bytes buffered; reading: next unread byte
  std::size_t end_ = 0;    // reading: end of the buffered bytes
  bool reading_ = false;
};

// Every work file of a run. They live in one directory, without names (or under a random
// stand-in name removed at once where the file system cannot make unnamed files), and are all
// deleted by remove_all(), which close-down calls on every path.
class work_area {
 public:
  explicit work_area(std::string dir) : dir_(std::move(dir)) {}
  work_area(const work_area&) = delete;
  work_area& operator=(const work_area&) = delete;
  ~work_area() { remove_all(); }

  const std::string& directory() const { return dir_; }

  // A new, empty work file. Throws file_error (create) when the file cannot be
  // created. The reference stays valid until discard().
  work_file& create();
  // Deletes one work file that is no longer needed.
  void discard(work_file& file);
  // Deletes every work file still present; safe to call more than once.
  void remove_all();

  std::size_t count() const { return files_.size(); }

 private:
  std::string dir_;
  std::list<work_file> files_;
};

}  // namespace korvant
