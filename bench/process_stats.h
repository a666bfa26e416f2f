#pragma once

// What the benchmarks learn about their own process: its anonymous memory (RssAnon, which
// leaves out the page cache, so a mapped input does not count), its CPU time and the CPUs it
// may run on.

#include <sched.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace korvant::bench {

// The process's RssAnon now, in KB; 0 where /proc cannot tell.
inline long rss_anon_kb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "RssAnon:", 8) == 0) kb = std::strtol(line + 8, nullptr, 10);
  }
  std::fclose(f);
  return kb;
}

// Samples RssAnon every millisecond from construction until stop(), which returns the peak in
// KB. The sampler's own stack and buffers count too, a few KB.
class anon_peak {
 public:
  anon_peak()
      : sampler_([this] {
          while (!done_.load()) {
            long kb = rss_anon_kb();
            if (kb > peak_.load()) peak_.store(kb);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  anon_peak(const anon_peak&) = delete;
  anon_peak& operator=(const anon_peak&) = delete;
  // Must be called once before destruction.
  long stop() {
    done_.store(true);
    sampler_.join();
    long kb = rss_anon_kb();
    return kb > peak_.load() ? kb : peak_.load();
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<long> peak_{0};
  std::thread sampler_;
};

// The CPU time (user and system) of all the process's threads so far, in seconds.
inline double cpu_seconds() {
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPUs this process may run on, at least 1.
inline unsigned cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace korvant::bench
