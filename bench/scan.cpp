// Times the scan alone: reads a message file the way korvant's first phase does (pieces,
// headers, thread index, sort records into work files) and prints the seconds it took and
// the thread index's size. For comparing the scan with a plain pass over the file.
//
// korvant_scan FILE

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "index/message_index.h"
#include "platform/files.h"
#include "platform/run_abort.h"

int main(int argc, char** argv) {
  using namespace korvant;
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvant_scan FILE\n");
    return 2;
  }
  try {
    unique_fd in(::open(argv[1], O_RDONLY));
    if (!in.is_open()) {
      std::perror(argv[1]);
      return 1;
    }
    work_area area(work_directory());
    work_file& tp1 = area.create();
    work_file& tp2 = area.create();
    console screen(console::mode::silent);
    progress_rows rows(screen);
    screen.scrinit();
    auto start = std::chrono::steady_clock::now();
    piece_reader reader(in.get(), argv[1]);
    message_index index(tp1, tp2);
    scan_summary scan = readmsgs(reader, index, rows);
    tp2.rewind();  // the records are written out, as the ordering would need them
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f seconds, %llu messages, %llu threads, thread index %zu bytes\n", seconds,
                static_cast<unsigned long long>(scan.messages),
                static_cast<unsigned long long>(index.threads()), index.index().memory_bytes());
  } catch (const run_abort& a) {
    std::fputs(a.screen_text().c_str(), stderr);
    return 1;
  }
  return 0;
}
