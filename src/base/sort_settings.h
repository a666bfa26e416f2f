#pragma once

#include <cstddef>
#include <cstdint>

#include "base/thread_order.h"

namespace korvant {

// More workers than this are never started, whatever --parallel or the machine says.
inline constexpr unsigned max_workers = 256;

// Bytes of records held in memory at once when -S does not say: more are spilled to work
// files, so that memory does not grow with the file.
inline constexpr std::size_t default_memory_budget = std::size_t{80} << 20;

// How one sort goes about its work. Made once from the command line and passed down whole to
// every phase; the new file is the same whatever `workers`, `scan_chunk_bytes` and
// `copy_task_bytes` say, and so are the results of -c and -l.
struct sort_settings {
  unsigned workers = 1;  // 1 to max_workers
  // Bytes for records held at once (-S); at least 1.
  std::size_t memory_budget = default_memory_budget;
  thread_order order = thread_order::first;
  // --unique: a message whose bytes equal those of one already kept, as the new file writes
  // them, is left out.
  bool unique = false;
  // The text before this offset comes before the first message, whatever headers it seems
  // to hold: the preambles of merged captures, each of which holds none alone, but whose
  // joins may (one that ends in a cut header, the next one's first lines).
  std::uint64_t messages_from = 0;
  // The new file is to be made durable once written (all but standard output's): the writer
  // then flushes it to the disk as it goes. The new file is the same either way.
  bool durable_output = false;
  // Bytes of input per scan task and per copy task of the writer; 0 lets each phase choose.
  // Only the tests set them, to tiny values, so that task borders fall inside headers, lines
  // and messages.
  std::size_t scan_chunk_bytes = 0;
  std::size_t copy_task_bytes = 0;
};

}  // namespace korvant
