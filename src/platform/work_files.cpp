/*
 * Keeps temporary data in files that are written in sequence, then read back from the start or at
 * given offsets. One buffer serves both directions, and reading_ says which: while writing, pos_
 * counts the bytes not yet in the file; while reading, pos_ to end_ is what was read ahead. read()
 * flushes and rewinds by itself after writing, but read_at() goes past the buffer and sees only
 * flushed bytes. work_area owns the files and hands out references.
 */
#include "platform/work_files.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/private_file.h"

namespace korvant {

namespace {
constexpr std::size_t work_buffer = std::size_t{1} << 16;

// Work files have no name to report.
[[noreturn]] void work_file_failed(file_operation operation, int error) {
  throw file_error(operation, {}, error);
}
}  // namespace

work_file::work_file(unique_fd fd, std::string leftover_name)
    : fd_(std::move(fd)), leftover_name_(std::move(leftover_name)) {}

// A name that cannot be removed is kept, so that another call tries it again.
void work_file::remove() {
  fd_.close();
  if (!leftover_name_.empty() && remove_name(leftover_name_) == 0) leftover_name_.clear();
}

// For the writing state alone: while reading, pos_ counts bytes handed out, which this would write
// again.
void work_file::flush() {
  put(buf_.data(), pos_);
  pos_ = 0;
}

void work_file::put(const char* bytes, std::size_t size) {
  if (int error = write_all(fd_.get(), bytes, size); error != 0)
    work_file_failed(file_operation::write, error);
}

void work_file::write(const void* data, std::size_t size) {
  if (reading_) {
    // A write after reading appends, as on a "w+" stream that reached its end.
    if (int error = move_to_end(fd_.get()); error != 0) {
      work_file_failed(file_operation::write, error);
    }
    reading_ = false;
    pos_ = end_ = 0;
  }
  if (buf_.empty()) buf_.resize(work_buffer);
  const char* bytes = static_cast<const char*>(data);
  if (size >= buf_.size()) {
    // A whole buffer's worth or more goes to the file at once, not copied through the buffer.
    flush();
    // The waiting bytes went first to keep the order: with 100 in the buffer, a write of 70000
    // puts out those 100, then the 70000.
    put(bytes, size);
    return;
  }
  while (size > 0) {
    if (pos_ == buf_.size()) flush();
    std::size_t take = std::min(size, buf_.size() - pos_);
    std::memcpy(buf_.data() + pos_, bytes, take);
    pos_ += take;
    bytes += take;
    size -= take;
  }
}

void work_file::rewind() {
  if (!reading_) flush();
  if (int error = move_to_start(fd_.get()); error != 0) {
    work_file_failed(file_operation::write, error);
  }
  reading_ = true;
  pos_ = end_ = 0;
}

// Returns less than `size` only at the end of the file. For 100000 bytes with nothing read ahead,
// the first read goes straight to `data`; if it brings 65536, the other 34464 come through the
// buffer, and what is read beyond them waits for the next call.
std::size_t work_file::read(void* data, std::size_t size) {
  if (!reading_) rewind();
  if (buf_.empty()) buf_.resize(work_buffer);
  char* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (pos_ == end_) {
      // A whole buffer's worth or more is read straight into `data`, not copied through the
      // buffer.
      const bool straight = size - done >= buf_.size();
      char* into = straight ? bytes + done : buf_.data();
      std::size_t got = 0;
      if (int error = read_some(fd_.get(), into, straight ? size - done : buf_.size(), got);
          error != 0) {
        if (error == EINTR) continue;
        work_file_failed(file_operation::read, error);
      }
      if (got == 0) break;
      if (straight) {
        done += got;
        continue;
      }
      pos_ = 0;
      end_ = got;
    }
    std::size_t take = std::min(size - done, end_ - pos_);
    std::memcpy(bytes + done, buf_.data() + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

std::size_t work_file::read_at(void* data, std::size_t size, std::uint64_t offset) const {
  char* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    if (int error = korvant::read_at(fd_.get(), bytes + done, size - done, offset + done, got);
        error != 0) {
      work_file_failed(file_operation::read, error);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void work_file::park() {
  assert(!reading_);
  flush();
  // The swap gives the memory back, which clear() would not; the next write() or read() allocates
  // it anew.
  std::vector<char>().swap(buf_);
  pos_ = end_ = 0;
}

work_file& work_area::create() {
  private_file file = create_private_file(dir_, "work", false);
  if (!file.fd.is_open()) work_file_failed(file_operation::create, file.error);
  return files_.emplace_back(std::move(file.fd), std::move(file.temp_name));
}

// The file is found by its address, so `file` must be the reference that create() returned; it
// dangles afterwards.
void work_area::discard(work_file& file) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (&*it == &file) {
      it->remove();
      files_.erase(it);
      return;
    }
  }
}

void work_area::remove_all() {
  for (work_file& file : files_) file.remove();
  files_.clear();
}

}  // namespace korvant
