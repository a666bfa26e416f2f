#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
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

// The threads of one sort, which do the parallel work of every phase, run after run. The
// calling thread is always the last worker of a run, the pool's threads the others. A thread
// starts when a run first needs it and waits for the next run until the pool ends. Runs come
// from one thread, one at a time, never from within a run.
class worker_pool {
 public:
  // At most `workers` workers to a run (at least 1), the calling thread included; no thread
  // starts yet.
  explicit worker_pool(unsigned workers);
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;
  ~worker_pool();

  unsigned size() const { return size_; }

  // Runs `work(worker)` for worker = 0 .. workers - 1 at once (1 <= workers <= size()), the
  // last one on the calling thread, and returns when all have finished. No worker starts
  // `work` before every thread that the run needs is running, so a thread that the system
  // will not start stops the run before it begins: that throws thread_start_error, and
  // `work` never runs. The first exception that `work` throws stops the run: stopping() turns
  // true, so that the workers still at work end early; `stopped`, when given, is called once,
  // from the failing worker, to wake workers that wait for each other; and the exception is
  // thrown again here once every worker has ended.
  void run(unsigned workers, const std::function<void(unsigned worker)>& work,
           const std::function<void()>& stopped = {});

  // A worker of the current run has failed; cheap enough to ask between any two pieces of
  // work.
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

 private:
  // Starts threads until there are `count`, each waiting for runs posted after `runs_`.
  void start_threads(unsigned count);
  // Thread `thread`'s life: it takes part as worker `thread` in every run of more workers
  // than that, from the first run after `seen`.
  void serve(unsigned thread, std::uint64_t seen);
  // Runs `work(worker)`, keeping the first failure of the run.
  void work_as(unsigned worker, const std::function<void(unsigned)>& work,
               const std::function<void()>* stopped);

  const unsigned size_;
  std::vector<std::thread> threads_;
  std::mutex lock_;                   // all below but stopping_
  std::condition_variable posted_;    // the threads wait here for a run
  std::condition_variable finished_;  // run() waits here for the threads of its run
  std::uint64_t runs_ = 0;            // runs posted to the threads so far
  unsigned workers_ = 0;              // of the latest run
  unsigned busy_ = 0;                 // threads still at the latest run's work
  const std::function<void(unsigned)>* work_ = nullptr;
  const std::function<void()>* stopped_ = nullptr;
  bool closing_ = false;
  std::exception_ptr first_failure_;
  std::atomic<bool> stopping_{false};
};

// Tasks 0 to count - 1 of one run of `pool`, each handed to the worker that asks for the next
// one, until there are no more or the run is stopping.
class shared_tasks {
 public:
  shared_tasks(const worker_pool& pool, std::size_t count) : pool_(pool), count_(count) {}

  // Puts the next task in `task`; false when there is none left for this worker.
  bool next(std::size_t& task) {
    if (pool_.stopping()) return false;
    task = next_.fetch_add(1, std::memory_order_relaxed);
    return task < count_;
  }

 private:
  const worker_pool& pool_;
  const std::size_t count_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace korvant
