#pragma once

#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace korvant {

// Runs `work(worker)` for worker = 0 .. workers - 1 at once, the last one on the calling
// thread, and returns when all have finished. When any of them throws, the first exception
// is thrown again here once every worker has ended; `work` must make the others stop early
// if that matters (they see the same interruption flag, for example).
template <typename Work>
void run_parallel(unsigned workers, Work&& work) {
  if (workers <= 1) {
    work(0u);
    return;
  }
  std::exception_ptr first_failure;
  std::mutex failure_lock;
  auto guarded = [&](unsigned worker) {
    try {
      work(worker);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failure_lock);
      if (!first_failure) first_failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (unsigned w = 0; w + 1 < workers; ++w) threads.emplace_back(guarded, w);
  guarded(workers - 1);
  for (std::thread& t : threads) t.join();
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace korvant
