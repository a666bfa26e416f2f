#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace korvant {

// The system would not start another thread (a process or memory limit); `error` is its
// error number.
class thread_start_error : public std::runtime_error {
 public:
  explicit thread_start_error(int error)
      : std::runtime_error("unable to start a thread"), error_(error) {}

  int error() const { return error_; }

 private:
  int error_;
};

// Runs `work(worker)` for worker = 0 .. workers - 1 at once, the last one on the calling
// thread, and returns when all have finished. When any of them throws, the first exception
// is thrown again here once every worker has ended; `work` must make the others stop early
// if that matters (they see the same interruption flag, for example). No worker starts
// `work` before every thread is running: workers wait for each other, so a thread that cannot
// be started must stop them all. That throws thread_start_error, and `work` never runs.
template <typename Work>
void run_parallel(unsigned workers, Work&& work) {
  if (workers <= 1) {
    work(0u);
    return;
  }
  std::exception_ptr first_failure;
  std::mutex lock;
  std::condition_variable started;
  enum class start { waiting, go, abandon } start_state = start::waiting;
  auto guarded = [&](unsigned worker) {
    {
      std::unique_lock<std::mutex> hold(lock);
      started.wait(hold, [&] { return start_state != start::waiting; });
      if (start_state == start::abandon) return;
    }
    try {
      work(worker);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock);
      if (!first_failure) first_failure = std::current_exception();
    }
  };
  auto open_gate = [&](start state) {
    {
      std::lock_guard<std::mutex> hold(lock);
      start_state = state;
    }
    started.notify_all();
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  try {
    for (unsigned w = 0; w + 1 < workers; ++w) threads.emplace_back(guarded, w);
  } catch (...) {
    // No memory for a thread's state is as final as no thread: the started ones go unused.
    open_gate(start::abandon);
    for (std::thread& t : threads) t.join();
    try {
      throw;
    } catch (const std::system_error& e) {
      throw thread_start_error(e.code().value());
    }
  }
  open_gate(start::go);
  guarded(workers - 1);
  for (std::thread& t : threads) t.join();
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace korvant
