#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sort_progress.h"
#include "base/sort_settings.h"
#include "index/records.h"
#include "order/order_messages.h"
#include "platform/output_file.h"
#include "platform/worker_pool.h"

namespace korvant {

// What the final check of the new file counted, against what the scan found.
struct copy_counts {
  std::uint64_t messages_written = 0;
  std::uint64_t messages = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t bytes = 0;
};

// The new file does not hold what the scan found: another program changed the input while it
// was copied. Either a message no longer lies within the input (no counts), or the final
// check found fewer messages or bytes written than the scan found.
class incomplete_copy : public std::runtime_error {
 public:
  incomplete_copy() : std::runtime_error("the input changed while it was copied") {}
  explicit incomplete_copy(const copy_counts& counts)
      : std::runtime_error("the new file lacks messages"), counts_(counts) {}

  const std::optional<copy_counts>& counts() const { return counts_; }

 private:
  std::optional<copy_counts> counts_;
};

// The writer of the new file. Blocks of the input (the preamble, the messages in their new
// order, the bytes from the first Ctrl-Z on) follow each other in the order they are given.
// Each one's place in the new file is known before a byte is copied: its length, one CR more
// for every lone LF of a block that has any, and a CR LF added after a block that ends without
// a line end when a message follows it. So workers fill disjoint ranges of the file at once,
// each from its own buffer, and each range goes to the disk as soon as it is filled, for the
// fsync that follows. The workers are settings.workers of `pool`, the tasks
// settings.copy_task_bytes of input each (0: 1 MB); the new file is the same whatever they
// say. `input` (`input_size` bytes, the mapped backup), `output_fd` (an empty regular file
// open for writing), `pool`, `progress` and `settings` must outlive the writer. A failed write
// throws file_error, a changed input incomplete_copy, workers that cannot be started
// thread_start_error; the file's contents are then unspecified.
class sorted_file_writer {
 public:
  // Each worker's buffer for the bytes of its task.
  static constexpr std::size_t default_buffer_bytes = std::size_t{256} << 10;

  // `messages` is the number of messages that write_messages() will be given in all.
  // `buffer_bytes` only changes how often a worker writes; tests make it tiny.
  sorted_file_writer(const char* input, std::uint64_t input_size, int output_fd,
                     std::string output_name, std::uint64_t messages, worker_pool& pool,
                     phase_counters& progress, const sort_settings& settings,
                     std::size_t buffer_bytes = default_buffer_bytes);

  // The bytes [0, end) before the first message; `lone_lf` when a line of it ends in one.
  void write_preamble(std::uint64_t end, bool lone_lf);
  // The next messages of the new order. Its workers bump progress.messages (written); those
  // of every write_*() bump progress.bytes (of the input copied).
  void write_messages(const ordered_run& run);
  // The bytes from `from` to the end of the input, unchanged and without a line end before.
  void write_tail(std::uint64_t from);
  // Checks that the new file holds every message and every byte of the input that `scan`
  // describes, and that its size is the sum of what was written.
  void finish(const scan_summary& scan);

  std::uint64_t bytes_written() const { return written_; }

 private:
  // Writes blocks block_at(0) to block_at(count - 1) after what is written: plans the tasks
  // that copy them, places the tasks one after the other, and has the workers copy them.
  template <typename Blocks>
  void write_blocks(std::uint64_t count, Blocks&& block_at, bool messages);
  std::uint64_t task_bytes() const;
  // A buffer for each of `workers` workers, for tasks that write up to `largest_task` bytes;
  // the buffers last from batch to batch.
  void provide_buffers(unsigned workers, std::uint64_t largest_task);

  const char* input_;
  std::uint64_t input_size_;
  output_file out_;
  std::uint64_t messages_;
  worker_pool& pool_;
  phase_counters& progress_;
  const sort_settings& settings_;
  const std::size_t buffer_bytes_;
  std::uint64_t written_ = 0;  // bytes of the new file so far
  std::uint64_t copied_ = 0;   // bytes of the input so far
  std::uint64_t messages_written_ = 0;
  std::vector<std::unique_ptr<char[]>> buffers_;  // one per worker
  std::size_t buffer_size_ = 0;
};

}  // namespace korvant
