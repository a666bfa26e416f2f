#pragma once

#include <atomic>
#include <cstdint>

#include "index/records.h"

namespace korvant {

// What the phases of a sort tell whoever shows their progress. The phases call the functions
// from the thread that runs them, in this order; their workers only bump the counters, which
// a live screen may read at any time. The defaults do nothing, for the tests and tools.
class run_progress {
 public:
  virtual ~run_progress() = default;

  virtual void scan_started() {}
  virtual void scan_done(const scan_summary& /*scan*/) {}
  virtual void sort_started() {}
  // `last_placed` is the file-order number (from 1) of the message placed last, `placed` the
  // number of messages placed.
  virtual void sort_done(std::uint64_t /*last_placed*/, std::uint64_t /*placed*/) {}
  virtual void write_started() {}
  // The copy is over and checked; the run is not complete until run control says so.
  virtual void write_done(std::uint64_t /*written*/) {}

  // Running counts of the current phase, updated with relaxed stores.
  std::atomic<std::uint64_t> messages_found{0};
  std::atomic<std::uint64_t> messages_placed{0};
  std::atomic<std::uint64_t> messages_written{0};
  // Bytes of the input that the current phase has dealt with, of `bytes_total`, for a
  // progress bar.
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<std::uint64_t> bytes_total{0};
};

}  // namespace korvant
