// Times the whole sort of a message file the way a run does it, without run control: maps
// FILE, scans, orders and writes the new file into OUT (created anew), then fsyncs it, and
// prints the seconds of each phase, of the fsync and of all together, the CPU time of each
// phase and of all, and the peak of the process's own memory (RssAnon, sampled every
// millisecond). For comparing a run with `cp FILE COPY && sync` in the same rounds.
//
// korvant_pipeline [--parallel=N] [--order=first|oldest|newest] [--budget=BYTES]
//                  [--chunk=BYTES] FILE OUT
//   --parallel  workers (default: the CPUs this process may run on)
//   --order     the thread order (default first)
//   --budget    bytes of records held in memory at once (default: the pipeline's)
//   --chunk     bytes per scan task (default: the scan's own choice)

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "pipeline/sort_pipeline.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "platform/work_files.h"
#include "process_stats.h"
#include "run/run_texts.h"

namespace {

using clock_type = std::chrono::steady_clock;
using korvant::bench::anon_peak;
using korvant::bench::cpu_seconds;
using korvant::bench::cpus;
using korvant::bench::rss_anon_kb;

// Notes when each phase starts and ends, the CPU time it took, and the process's own memory
// at its end.
class phase_clock : public korvant::sort_progress {
 public:
  void scan_done(std::uint64_t, std::string_view) override {
    scan_end = clock_type::now();
    scan_cpu = cpu_seconds() - scan_cpu;
    scan_anon_kb = rss_anon_kb();
  }
  void order_done(std::uint64_t, std::uint64_t) override {
    sort_end = clock_type::now();
    sort_cpu = cpu_seconds() - sort_cpu;
    sort_anon_kb = rss_anon_kb();
  }
  void write_done(std::uint64_t) override {
    write_end = clock_type::now();
    write_cpu = cpu_seconds() - write_cpu;
    write_anon_kb = rss_anon_kb();
  }

  clock_type::time_point scan_start, scan_end, sort_start, sort_end, write_start, write_end;
  double scan_cpu = 0, sort_cpu = 0, write_cpu = 0;  // at the start, then the phase's own
  long scan_anon_kb = 0, sort_anon_kb = 0, write_anon_kb = 0;

 protected:
  void phase_started(korvant::sort_phase phase) override {
    switch (phase) {
      case korvant::sort_phase::scan:
        scan_start = clock_type::now();
        scan_cpu = cpu_seconds();
        break;
      case korvant::sort_phase::order:
        sort_start = clock_type::now();
        sort_cpu = cpu_seconds();
        break;
      case korvant::sort_phase::write:
        write_start = clock_type::now();
        write_cpu = cpu_seconds();
        break;
    }
  }
};

double seconds(clock_type::time_point from, clock_type::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

const char* option_value(const char* arg, const char* name) {
  std::size_t n = std::strlen(name);
  return std::strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: korvant_pipeline [--parallel=N] [--order=first|oldest|newest] "
               "[--budget=BYTES] [--chunk=BYTES] FILE OUT\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvant;
  sort_settings options;
  options.workers = cpus();
  options.durable_output = true;  // it is fsynced at the end, as a run of korvant does
  const char* in_path = nullptr;
  const char* out_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* v = nullptr;
    if ((v = option_value(argv[i], "--parallel")) != nullptr) {
      options.workers = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
      if (options.workers == 0) usage();
    } else if ((v = option_value(argv[i], "--budget")) != nullptr) {
      options.memory_budget = std::strtoull(v, nullptr, 10);
    } else if ((v = option_value(argv[i], "--chunk")) != nullptr) {
      options.scan_chunk_bytes = std::strtoull(v, nullptr, 10);
    } else if ((v = option_value(argv[i], "--order")) != nullptr) {
      std::string o = v;
      if (o == "first") {
        options.order = thread_order::first;
      } else if (o == "oldest") {
        options.order = thread_order::oldest;
      } else if (o == "newest") {
        options.order = thread_order::newest;
      } else {
        usage();
      }
    } else if (argv[i][0] == '-') {
      usage();
    } else if (in_path == nullptr) {
      in_path = argv[i];
    } else if (out_path == nullptr) {
      out_path = argv[i];
    } else {
      usage();
    }
  }
  if (in_path == nullptr || out_path == nullptr) usage();

  // Removing an earlier output of a GB takes a while; it is not part of the run.
  ::unlink(out_path);
  anon_peak peak;
  const double cpu_at_start = cpu_seconds();
  clock_type::time_point start = clock_type::now();
  unique_fd in(::open(in_path, O_RDONLY | O_CLOEXEC));
  unique_fd out(::open(out_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!in.is_open() || !out.is_open()) {
    std::perror(!in.is_open() ? in_path : out_path);
    return 1;
  }
  phase_clock phases;
  scan_summary scan;
  try {
    work_area work(work_directory());
    scan = sort_message_file(in.get(), in_path, out.get(), out_path, work, phases, options);
  } catch (...) {
    std::fputs(abort_for(std::current_exception()).screen_text().c_str(), stderr);
    return 1;
  }
  clock_type::time_point copied = clock_type::now();
  if (::fsync(out.get()) != 0 || out.close() != 0) {
    std::perror(out_path);
    return 1;
  }
  clock_type::time_point end = clock_type::now();
  const double cpu = cpu_seconds() - cpu_at_start;
  long anon_kb = peak.stop();
  std::printf(
      "workers %u  map %.3f  scan %.3f  sort %.3f  write %.3f  fsync %.3f  total %.3f s  "
      "(CPU: scan %.2f  sort %.2f  write %.2f  total %.2f s)  "
      "messages %llu  threads %llu  peak RssAnon %.1f MB (at the end of the scan %.1f, of the "
      "sort %.1f, of the copy %.1f)\n",
      options.workers, seconds(start, phases.scan_start),
      seconds(phases.scan_start, phases.scan_end), seconds(phases.sort_start, phases.sort_end),
      seconds(phases.write_start, phases.write_end), seconds(copied, end), seconds(start, end),
      phases.scan_cpu, phases.sort_cpu, phases.write_cpu, cpu,
      static_cast<unsigned long long>(scan.messages), static_cast<unsigned long long>(scan.threads),
      anon_kb / 1024.0, phases.scan_anon_kb / 1024.0, phases.sort_anon_kb / 1024.0,
      phases.write_anon_kb / 1024.0);
  return 0;
}
