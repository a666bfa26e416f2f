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
#include "rewrite/flush_behind.h"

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

// The bytes of the input differ from those that the scan read, in number or place the same:
// another program changed the file `name` in place while it was sorted (through a shared
// writable mapping, or a write that kept its size and time).
class changed_input : public std::runtime_error {
 public:
  explicit changed_input(std::string name)
      : std::runtime_error("the input changed in place"), name_(std::move(name)) {}

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The writer of the new file. Blocks of the input (the preamble, the messages in their new
// order, the bytes from the first Ctrl-Z on) follow each other in the order they are given.
// Each one's place in the new file is known before a byte is copied: its length, one CR more
// for every lone LF of a block that has any, and a CR LF added after a block that ends without
// a line end when a message follows it. The blocks are cut into tasks; workers gather the
// tasks' bytes into buffers of their own at once, and each writes its task once the one before
// is written, so that one write into the file runs at a time, in order (ext4, as most file
// systems, lets no more run), handing each 16 MB to the disk as soon as it is written, for the
// fsync that follows; with settings.durable_output, a thread flushes it to the disk behind
// them every 64 MB (flush_behind). The workers are up to four of settings.workers of `pool`, the
// tasks settings.copy_task_bytes of input each (0: 1 MB); the new file is the same whatever they
// say. `input` (`input_size` bytes, the mapped backup, called `input_name`),
// `output_fd` (an empty regular file open for writing), `pool`, `progress` and `settings` must
// outlive the writer. A failed write throws file_error, a changed input incomplete_copy or
// changed_input, workers that cannot be started thread_start_error; the file's contents are
// then unspecified.
class sorted_file_writer {
 public:
  // The most bytes that one write hands to the file: a whole task, as a rule.
  static constexpr std::size_t default_write_bytes = std::size_t{16} << 20;

  // `messages` is the number of messages that write_messages() will be given in all.
  // `write_bytes` only changes how much one write hands to the file; tests make it tiny.
  sorted_file_writer(const char* input, std::uint64_t input_size, std::string input_name,
                     int output_fd, std::string output_name, std::uint64_t messages,
                     worker_pool& pool, phase_counters& progress, const sort_settings& settings,
                     std::size_t write_bytes = default_write_bytes);

  // The bytes [0, end) before the first message; `lone_lf` when a line of it ends in one.
  void write_preamble(std::uint64_t end, bool lone_lf);
  // The next messages of the new order. Bumps progress.messages (written); every write_*()
  // bumps progress.bytes (of the input copied).
  void write_messages(const ordered_run& run);
  // The bytes from `from` to the end of the input, unchanged and without a line end before.
  void write_tail(std::uint64_t from);
  // Checks that the new file holds every message and every byte of the input that `scan`
  // describes, the bytes the same as the scan read (their content_sum() is scan.content_sum),
  // and that its size is the sum of what was written.
  void finish(const scan_summary& scan);

  std::uint64_t bytes_written() const { return written_; }

 private:
  // Writes blocks block_at(0) to block_at(count - 1) after what is written: plans the tasks
  // that copy them, and has the workers gather them and write them in turn.
  template <typename Blocks>
  void write_blocks(std::uint64_t count, Blocks&& block_at, bool messages);
  std::uint64_t task_bytes() const;
  // `slots` buffers for tasks that write up to `largest_task` bytes; they last from batch to
  // batch.
  void provide_buffers(std::size_t slots, std::uint64_t largest_task);
  // Writes `size` gathered bytes after what is written.
  void write_out(const char* bytes, std::uint64_t size);
  // Hands what is written and not yet handed to the disk on to it.
  void start_writeback();

  const char* input_;
  std::uint64_t input_size_;
  std::string input_name_;
  output_file out_;
  std::optional<flush_behind> flusher_;  // when settings.durable_output
  std::uint64_t messages_;
  worker_pool& pool_;
  phase_counters& progress_;
  const sort_settings& settings_;
  const std::size_t write_bytes_;
  std::uint64_t written_ = 0;  // bytes of the new file so far
  std::uint64_t copied_ = 0;   // bytes of the input so far
  std::uint64_t sum_ = 0;      // their content_sum()
  std::uint64_t messages_written_ = 0;
  std::uint64_t writeback_from_ = 0;  // the new file's bytes before it are handed to the disk
  std::vector<std::unique_ptr<char[]>> buffers_;
  std::size_t buffer_size_ = 0;
};

}  // namespace korvant
