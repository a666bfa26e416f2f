#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "index/record_store.h"
#include "index/records.h"
#include "index/run_progress.h"

namespace korvant {

struct scan_options {
  unsigned workers = 1;  // the results never depend on it
  // Bytes of input per scan task; 0 lets the scan choose. Tests set tiny values so that task
  // borders fall inside headers, long lines and runs of line ends.
  std::size_t chunk_bytes = 0;
};

// The scan: reads bytes [0, size) of `data` (a whole message file; its text ends at the first
// Ctrl-Z) as DOS text pieces, recognises every complete header, numbers the threads in order
// of first appearance and appends one record per message to `records`, in file order. When
// `thread_keys` is given it receives every thread's subject key, in thread order. The result,
// records included, is the same for any number of workers and any chunk size. Throws
// interruption when a signal arrives, file_error when spilled records cannot be written,
// thread_start_error when the workers cannot be started.
scan_summary scan_messages(const char* data, std::uint64_t size, record_store& records,
                           run_progress& progress, const scan_options& options,
                           std::vector<std::string>* thread_keys = nullptr);

}  // namespace korvant
