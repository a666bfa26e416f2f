#include "platform/work_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstring>

#include "platform/run_abort.h"
#include "platform/signals.h"

namespace korvant {

namespace {
constexpr std::size_t work_buffer = std::size_t{1} << 16;

[[noreturn]] void work_file_failed(int error) {
  throw program_aborted("Unable to write temporary work file (" + system_reason(error) + ").\n");
}

[[noreturn]] void work_file_unavailable() {
  throw program_aborted("Unable to open temporary work file.\n");
}
}  // namespace

work_file::work_file(unique_fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

void work_file::flush() {
  if (int error = write_all(fd_.get(), buf_.data(), pos_); error != 0) work_file_failed(error);
  pos_ = 0;
}

void work_file::write(const void* data, std::size_t size) {
  if (reading_) {
    // A write after reading appends, as on a "w+" stream that reached its end.
    if (::lseek(fd_.get(), 0, SEEK_END) < 0) work_file_failed(errno);
    reading_ = false;
    pos_ = end_ = 0;
  }
  if (buf_.empty()) buf_.resize(work_buffer);
  append_buffered(buf_, pos_, static_cast<const char*>(data), size, [this] { flush(); });
}

void work_file::rewind() {
  if (!reading_) flush();
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0) work_file_failed(errno);
  reading_ = true;
  pos_ = end_ = 0;
}

std::size_t work_file::read(void* data, std::size_t size) {
  if (!reading_) rewind();
  if (buf_.empty()) buf_.resize(work_buffer);
  char* bytes = static_cast<char*>(data);
  std::size_t done = 0;
  while (done < size) {
    if (pos_ == end_) {
      ssize_t got = ::read(fd_.get(), buf_.data(), buf_.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        throw program_aborted("Unable to read temporary work file (" + system_reason(errno) +
                              ").\n");
      }
      if (got == 0) break;
      pos_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    std::size_t take = std::min(size - done, end_ - pos_);
    std::memcpy(bytes + done, buf_.data() + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

void work_file::restart() {
  if (::ftruncate(fd_.get(), 0) != 0 || ::lseek(fd_.get(), 0, SEEK_SET) < 0) {
    work_file_unavailable();
  }
  reading_ = false;
  pos_ = end_ = 0;
}

void work_file::park() {
  assert(!reading_);
  flush();
  std::vector<char>().swap(buf_);
  pos_ = end_ = 0;
}

bool work_file::remove() {
  fd_.close();
  return ::unlink(name_.c_str()) == 0 || errno == ENOENT;
}

work_file& work_area::create() {
  // Names are "zqp" and a decimal number, tried in turn from a point that depends on the
  // process, so that two runs rarely try the same names. O_EXCL and O_NOFOLLOW never open a
  // file that someone else planted there.
  constexpr unsigned names = 100000;
  static unsigned next = static_cast<unsigned>(::getpid()) % names;
  std::string prefix = dir_;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  prefix += "zqp";
  for (unsigned tried = 0; tried < names; ++tried) {
    std::string name = prefix + std::to_string(next);
    next = (next + 1) % names;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      remove_if_mapping_lost(name);
      return files_.emplace_back(unique_fd(fd), std::move(name));
    }
    if (errno != EEXIST) break;
  }
  work_file_unavailable();
}

void work_area::discard(work_file& file) {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (&*it == &file) {
      keep_if_mapping_lost(it->name());
      it->remove();
      files_.erase(it);
      return;
    }
  }
}

void work_area::remove_all() {
  for (work_file& file : files_) {
    keep_if_mapping_lost(file.name());
    file.remove();
  }
  files_.clear();
}

}  // namespace korvant
