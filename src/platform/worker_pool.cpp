/*
 * Runs one function on several threads at once and hands its first failure back to the caller.
 * run() posts the work under lock_ by raising runs_, takes the last worker's part itself, then
 * waits until busy_ falls to 0. Between runs the threads sleep in serve(), each remembering the
 * last run it saw.
 */
#include "platform/worker_pool.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

namespace korvant {

worker_pool::worker_pool(unsigned workers) : size_(std::max(1u, workers)) {}

worker_pool::~worker_pool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock, so that no thread can check it, miss the wake-up and then sleep forever.
    closing_ = true;
  }
  posted_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void worker_pool::start_threads(unsigned count) {
  try {
    while (threads_.size() < count) {
      const auto thread = static_cast<unsigned>(threads_.size());
      // `seen` is taken before run() raises runs_, so a thread that is slow to start still notices
      // the run.
      threads_.emplace_back([this, thread, seen = runs_] { serve(thread, seen); });
    }
  } catch (const std::system_error& e) {
    // The threads already started wait for a run that never comes to them. No memory for a
    // thread's state (bad_alloc) stops the run just as well, as it is.
    throw thread_start_error(e.code().value());
  }
}

void worker_pool::serve(unsigned thread, std::uint64_t seen) {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    posted_.wait(hold, [&] { return closing_ || runs_ != seen; });
    if (closing_) return;
    seen = runs_;
    // In a run of 3 workers, threads 0 and 1 take part, the caller is worker 2, and further
    // threads wait again.
    if (thread + 1 >= workers_) continue;  // not needed in this run
    const std::function<void(unsigned)>& work = *work_;
    const std::function<void()>* stopped = stopped_;
    // The work runs unlocked, in parallel; work_as() also takes this lock itself after a failure.
    hold.unlock();
    work_as(thread, work, stopped);
    hold.lock();
    if (--busy_ == 0) finished_.notify_one();
  }
}

void worker_pool::work_as(unsigned worker, const std::function<void(unsigned)>& work,
                          const std::function<void()>* stopped) {
  try {
    work(worker);
  } catch (...) {
    bool first = false;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!first_failure_) {
        first_failure_ = std::current_exception();
        first = true;
      }
    }
    stopping_.store(true, std::memory_order_relaxed);
    if (first && stopped != nullptr) (*stopped)();
  }
}

void worker_pool::run(unsigned workers, const std::function<void(unsigned)>& work,
                      const std::function<void()>& stopped) {
  assert(workers >= 1 && workers <= size_);
  assert(work_ == nullptr);  // not from within a run
  // Comes before anything is posted, so a failed start leaves no run half set up.
  start_threads(workers - 1);
  {
    std::lock_guard<std::mutex> hold(lock_);
    work_ = &work;
    stopped_ = stopped ? &stopped : nullptr;
    workers_ = workers;
    busy_ = workers - 1;
    first_failure_ = nullptr;
    stopping_.store(false, std::memory_order_relaxed);
    if (workers > 1) ++runs_;
  }
  if (workers > 1) posted_.notify_all();
  work_as(workers - 1, work, stopped ? &stopped : nullptr);
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // Reached even when the caller's own share failed, since work_as() catches that. The threads
    // still use `work` and `stopped`, which must outlive them.
    finished_.wait(hold, [&] { return busy_ == 0; });
    failure = std::exchange(first_failure_, nullptr);
    work_ = nullptr;
    stopped_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace korvant
