#include "rewrite/flush_behind.h"

#include <system_error>

namespace korvant {

void flush_behind::written(std::uint64_t bytes) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The disk that failed a flush gets no more.
    if (failure_) std::rethrow_exception(failure_);
    written_ = bytes;
    wake = bytes - flushed_ >= step_;
  }
  if (!wake) return;
  if (!thread_.joinable() && !unstartable_) {
    try {
      thread_ = std::thread([this] { flush_while_written(); });
    } catch (const std::system_error&) {
      unstartable_ = true;
    }
  }
  more_written_.notify_one();
}

void flush_behind::flush_while_written() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    more_written_.wait(hold, [&] { return stopping_ || written_ - flushed_ >= step_; });
    // A step written is flushed even when the writer has finished meanwhile, so that every
    // file of a step or more is flushed alike; the final fsync then has that much less to do.
    if (written_ - flushed_ < step_) return;
    flushed_ = written_;
    hold.unlock();
    try {
      out_.flush();
    } catch (...) {
      hold.lock();
      failure_ = std::current_exception();
      return;
    }
    hold.lock();
  }
}

void flush_behind::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  more_written_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void flush_behind::finish() {
  stop();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace korvant
