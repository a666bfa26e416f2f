#include "index/record_store.h"

#include <algorithm>
#include <cassert>

#include "platform/file_error.h"

namespace korvant {

namespace {
constexpr std::size_t reserved_at_once = std::size_t{256} << 20;
}  // namespace

record_store::record_store(work_area& area, std::size_t budget)
    : area_(area), budget_records_(budget / sizeof(message_record)) {}

void record_store::append(std::span<const message_record> records) {
  if (records.empty()) return;
  if (!spilled() && size_ + records.size() > budget_records_) spill();
  if (spilled()) {
    spill_->write(records.data(), records.size_bytes());
  } else {
    std::size_t needed = held_.size() + records.size();
    if (needed > held_.capacity()) {
      // A budget of moderate size is reserved at once: the pages of a reservation count as
      // memory only once written, and growing by copies would write every record twice or
      // more. Beyond that, grow by doubling, but never past the budget.
      std::size_t capacity = budget_records_ <= reserved_at_once / sizeof(message_record)
                                 ? budget_records_
                                 : std::max(needed, 2 * held_.capacity());
      held_.reserve(std::min(capacity, budget_records_));
    }
    held_.insert(held_.end(), records.begin(), records.end());
  }
  size_ += records.size();
}

std::span<std::byte> record_store::room_after(std::size_t bytes) {
  if (spilled()) return {};
  const std::size_t room = (held_.capacity() - held_.size()) * sizeof(message_record);
  return {reinterpret_cast<std::byte*>(held_.data() + held_.size()), std::min(bytes, room)};
}

void record_store::spill() {
  spill_ = &area_.create();
  if (!held_.empty()) {
    spill_->write(held_.data(), held_.size() * sizeof(message_record));
  }
  std::vector<message_record>().swap(held_);
}

std::span<message_record> record_store::in_memory() {
  assert(!spilled());
  return held_;
}

void record_store::start_reading() {
  spill_->rewind();
}

std::span<const message_record> record_store::read_spilled(std::vector<message_record>& into,
                                                           std::size_t n) {
  into.resize(n);
  std::size_t bytes = n * sizeof(message_record);
  if (spill_->read(into.data(), bytes) != bytes) {
    // Someone cut the work file short under the run.
    throw file_error(file_operation::read, {}, 0);
  }
  return into;
}

void record_store::share_for_reading() {
  if (spilled()) spill_->rewind();
}

std::span<const message_record> record_store::read_spilled_at(std::vector<message_record>& into,
                                                              std::uint64_t first,
                                                              std::size_t n) const {
  into.resize(n);
  std::size_t bytes = n * sizeof(message_record);
  if (spill_->read_at(into.data(), bytes, first * sizeof(message_record)) != bytes) {
    throw file_error(file_operation::read, {}, 0);  // cut short under the run
  }
  return into;
}

void record_store::clear() {
  if (spill_ != nullptr) {
    area_.discard(*spill_);
    spill_ = nullptr;
  }
  std::vector<message_record>().swap(held_);
  size_ = 0;
}

}  // namespace korvant
