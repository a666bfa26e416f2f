#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvant {

// The phases of a sort, in the order they start. A spilled sort orders its records range by
// range and writes each range as soon as it is ordered, so the ordering goes on placing
// messages while the write phase runs.
enum class sort_phase { scan, order, write };

// One phase's running counts. The phase's workers bump them with relaxed atomic operations;
// whoever shows the progress may read them at any time, from any thread.
struct phase_counters {
  std::atomic<std::uint64_t> messages{0};  // found, placed or written so far
  std::atomic<std::uint64_t> bytes{0};     // of the input, scanned or copied so far
  // What the whole phase comes to, from its start on: the input's bytes for the scan and
  // the write, the messages found for the ordering.
  std::atomic<std::uint64_t> total{0};
};

// What a sort tells whoever shows its progress. The front door reports each phase's start
// and end from its own thread, the scan's, the ordering's and the write's in that order; the
// phases' workers only bump the phase's counters. This class itself shows nothing, for the
// runs that show no progress, the tests and the tools.
class sort_progress {
 public:
  virtual ~sort_progress() = default;

  // Starts `phase` afresh: its counters go back to 0, with `total` as its total, before
  // phase_started() tells of it.
  void start(sort_phase phase, std::uint64_t total) {
    phase_counters& c = counters(phase);
    c.messages.store(0, std::memory_order_relaxed);
    c.bytes.store(0, std::memory_order_relaxed);
    c.total.store(total, std::memory_order_relaxed);
    phase_started(phase);
  }
  // The scan found `found` messages; `last_subject` is the first 40 characters of the last
  // one's subject piece (its line end as "\n" when it lies within them), valid during the call.
  virtual void scan_done(std::uint64_t /*found*/, std::string_view /*last_subject*/) {}
  // The ordering placed `placed` messages; the one placed last was the `last_placed`-th of
  // the file (from 1; 0 when there is none).
  virtual void order_done(std::uint64_t /*last_placed*/, std::uint64_t /*placed*/) {}
  // The new file holds its `written` messages and passed its final check; the run is not
  // complete until run control says so.
  virtual void write_done(std::uint64_t /*written*/) {}

  phase_counters& counters(sort_phase phase) { return counters_[index(phase)]; }
  const phase_counters& counters(sort_phase phase) const { return counters_[index(phase)]; }

 protected:
  virtual void phase_started(sort_phase /*phase*/) {}

 private:
  static std::size_t index(sort_phase phase) { return static_cast<std::size_t>(phase); }

  std::array<phase_counters, 3> counters_;
};

}  // namespace korvant
