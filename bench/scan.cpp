// Times the scan alone: maps a message file and scans it the way korvant's first phase does
// (pieces, headers, thread numbers, records), then prints the seconds it took from the open
// to the last record, the messages and threads found, and the peak of the process's own
// memory (RssAnon, sampled every millisecond). For comparing the scan with a plain pass over
// the file such as `wc -l`.
//
// korvant_scan [--parallel=N] [--chunk=BYTES] [--budget=BYTES] [--map=populate|lazy] FILE
//   --parallel  workers (default: the CPUs this process may run on)
//   --chunk     bytes per scan task (default: the scan's own choice)
//   --budget    bytes of records held in memory before they go to a work file (default: korvant's
//               memory budget)
//   --map       populate: map every page at once (MAP_POPULATE), one thread; lazy: let the
//               workers' first touches map them (default)

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "index/scan_messages.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "process_stats.h"
#include "run/run_texts.h"

namespace {

using korvant::bench::anon_peak;
using korvant::bench::cpus;

bool number_option(const char* arg, const char* name, unsigned long long& value) {
  std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = std::strtoull(arg + n + 1, nullptr, 10);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvant;
  unsigned long long workers = cpus(), chunk = 0, budget = default_memory_budget;
  bool populate = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (number_option(argv[i], "--parallel", workers) || number_option(argv[i], "--chunk", chunk) ||
        number_option(argv[i], "--budget", budget)) {
      continue;
    }
    if (std::strcmp(argv[i], "--map=populate") == 0) {
      populate = true;
    } else if (std::strcmp(argv[i], "--map=lazy") == 0) {
      populate = false;
    } else if (argv[i][0] != '-' && path == nullptr) {
      path = argv[i];
    } else {
      path = nullptr;
      break;
    }
  }
  if (path == nullptr || workers == 0) {
    std::fprintf(stderr,
                 "usage: korvant_scan [--parallel=N] [--chunk=BYTES] [--budget=BYTES] "
                 "[--map=populate|lazy] FILE\n");
    return 2;
  }
  try {
    work_area area(work_directory());
    record_store records(area, budget);
    phase_counters progress;
    anon_peak peak;
    auto start = std::chrono::steady_clock::now();
    unique_fd in(::open(path, O_RDONLY));
    struct stat st;
    if (!in.is_open() || ::fstat(in.get(), &st) != 0) {
      std::perror(path);
      return 1;
    }
    std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    void* view = nullptr;
    if (size > 0) {
      view =
          ::mmap(nullptr, size, PROT_READ, MAP_SHARED | (populate ? MAP_POPULATE : 0), in.get(), 0);
      if (view == MAP_FAILED) {
        std::perror(path);
        return 1;
      }
    }
    auto mapped = std::chrono::steady_clock::now();
    sort_settings settings;
    settings.workers = static_cast<unsigned>(workers);
    settings.scan_chunk_bytes = static_cast<std::size_t>(chunk);
    worker_pool pool(scan_threads(settings));
    scan_summary scan =
        scan_messages(static_cast<const char*>(view), size, records, pool, progress, settings);
    auto scanned = std::chrono::steady_clock::now();
    long peak_kb = peak.stop();
    if (view != nullptr) ::munmap(view, size);
    auto unmapped = std::chrono::steady_clock::now();
    auto seconds = [](auto from, auto to) {
      return std::chrono::duration<double>(to - from).count();
    };
    std::printf(
        "%.3f seconds, %llu messages, %llu threads, %llu workers, peak RssAnon %.1f MB "
        "(records in memory %.1f MB), open and map %.3f s, munmap %.3f s\n",
        seconds(start, scanned), static_cast<unsigned long long>(scan.messages),
        static_cast<unsigned long long>(scan.threads), workers, peak_kb / 1024.0,
        records.spilled() ? 0.0 : records.size() * sizeof(message_record) / 1048576.0,
        seconds(start, mapped), seconds(scanned, unmapped));
  } catch (...) {
    std::fputs(abort_for(std::current_exception()).screen_text().c_str(), stderr);
    return 1;
  }
  return 0;
}
