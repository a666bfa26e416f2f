#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "index/records.h"
#include "platform/work_files.h"

namespace korvant {

// The records of a scan, in file order. They stay in memory while they fit in `budget`
// bytes; past that, all of them go to one work file from `area`, and later ones are appended
// there, so memory does not grow with the file. Filled by one thread; read after filling.
class record_store {
 public:
  record_store(work_area& area, std::size_t budget);
  record_store(const record_store&) = delete;
  record_store& operator=(const record_store&) = delete;

  void append(std::span<const message_record> records);

  std::uint64_t size() const { return size_; }
  bool spilled() const { return spill_ != nullptr; }
  // Every record, when none was spilled; writable, so that an ordering may sort them in place.
  std::span<message_record> in_memory();

  // Calls `batch(std::span<const message_record>)` for consecutive batches of at most
  // `batch_records` records, in file order, from memory or from the work file.
  template <typename Batch>
  void for_each_batch(std::size_t batch_records, Batch&& batch);

  // Calls `batch(std::span<const message_record>)` for consecutive batches of at most
  // `batch_records` of the records [first, first + count), in file order, read into `buffer`
  // where they are spilled. Threads may each walk a stretch of their own at once, from the
  // call of share_for_reading() that follows the last append until the next for_each_batch().
  template <typename Batch>
  void for_each_batch_in(std::uint64_t first, std::uint64_t count, std::size_t batch_records,
                         std::vector<message_record>& buffer, Batch&& batch) const;
  // Makes the records readable by for_each_batch_in().
  void share_for_reading();

  // The memory that records appended next will be written into, up to `bytes` of it, where
  // the store holds it reserved already; empty once spilled. It stays where it is while the
  // appends are in place.
  std::span<std::byte> room_after(std::size_t bytes);
  // Appending `records` more records leaves the memory of those held where it is: no spill
  // and no larger reservation moves them.
  bool appends_in_place(std::size_t records) const {
    return spilled() ||
           (size_ + records <= budget_records_ && held_.size() + records <= held_.capacity());
  }

  // Gives the memory back (and the work file); the store is empty afterwards.
  void clear();

 private:
  // Moves the records held so far to a new work file; later ones follow them there.
  void spill();
  // Positions the work file at its first record.
  void start_reading();
  // Reads the next `n` records from the work file into `into`.
  std::span<const message_record> read_spilled(std::vector<message_record>& into, std::size_t n);
  // Reads the `n` records from record `first` on from the work file into `into`.
  std::span<const message_record> read_spilled_at(std::vector<message_record>& into,
                                                  std::uint64_t first, std::size_t n) const;

  work_area& area_;
  std::size_t budget_records_;
  std::vector<message_record> held_;
  work_file* spill_ = nullptr;
  std::uint64_t size_ = 0;
};

template <typename Batch>
void record_store::for_each_batch(std::size_t batch_records, Batch&& batch) {
  if (!spilled()) {
    for (std::size_t at = 0; at < held_.size(); at += batch_records) {
      std::size_t n = std::min(batch_records, held_.size() - at);
      batch(std::span<const message_record>(held_.data() + at, n));
    }
    return;
  }
  std::vector<message_record> buffer;
  start_reading();
  for (std::uint64_t left = size_; left > 0;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, batch_records));
    batch(read_spilled(buffer, n));
    left -= n;
  }
}

template <typename Batch>
void record_store::for_each_batch_in(std::uint64_t first, std::uint64_t count,
                                     std::size_t batch_records, std::vector<message_record>& buffer,
                                     Batch&& batch) const {
  for (std::uint64_t at = first, end = first + count; at < end;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, batch_records));
    batch(spilled() ? read_spilled_at(buffer, at, n)
                    : std::span<const message_record>(held_.data() + at, n));
    at += n;
  }
}

}  // namespace korvant
