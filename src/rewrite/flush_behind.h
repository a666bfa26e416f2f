#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/output_file.h"

namespace korvant {

// Makes the new file durable behind its writer: each time `step` bytes more are written, a
// thread of its own flushes what is written to the disk while the writer goes on, so that
// the fsync that ends the run waits for the last bytes only. Handing the bytes to the disk as
// they come (start_writeback) is not enough where the disk keeps what it is given in a cache
// of its own until it is told to flush it, as virtual disks do: that flush then takes about as
// long as the writing did. Only an aid: without a thread (the system would not start one)
// nothing is flushed early, and the final fsync does it all. `out` must outlive the object.
class flush_behind {
 public:
  flush_behind(const output_file& out, std::uint64_t step) : out_(out), step_(step) {}
  flush_behind(const flush_behind&) = delete;
  flush_behind& operator=(const flush_behind&) = delete;
  ~flush_behind() { stop(); }

  // The writer has written `bytes` in all so far. Calls come one at a time. Throws the
  // file_error of a flush that failed, since the fsync at the end would not tell it again.
  void written(std::uint64_t bytes);
  // Waits for a flush under way, and for one of a step written but not yet flushed; throws
  // the file_error of one that failed.
  void finish();

 private:
  void flush_while_written();
  void stop();

  const output_file& out_;
  const std::uint64_t step_;
  std::mutex lock_;  // written_, flushed_, stopping_ and failure_
  std::condition_variable more_written_;
  std::uint64_t written_ = 0;
  std::uint64_t flushed_ = 0;  // taken by the latest flush
  bool stopping_ = false;
  std::exception_ptr failure_;  // set by the thread as it ends
  bool unstartable_ = false;
  std::thread thread_;  // started once `step` bytes are written
};

}  // namespace korvant
