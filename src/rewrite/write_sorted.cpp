#include "rewrite/write_sorted.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/line_ends.h"
#include "platform/signals.h"

namespace korvant {

namespace {
constexpr std::uint64_t default_task_bytes = std::uint64_t{1} << 20;

// One block of the input as the new file takes it.
struct copy_block {
  std::uint64_t offset;
  std::uint64_t length;
  bool lone_lf;           // lone LFs in it become CR LF
  bool line_end_if_open;  // a message follows it
};

// A stretch of the new file that one worker fills: whole blocks [first, end), or, for a
// block too big for one task, its bytes [from, to).
struct copy_task {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool part = false;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t input_bytes = 0;
  std::uint64_t output_bytes = 0;
  std::uint64_t output_at = 0;
  std::uint64_t messages = 0;  // messages that end in this task
};

// The lone LFs of [at, at + size) inside a block: `cr_before` tells whether the byte before
// `at` is a CR of the same block (a task may start between the two bytes of a CR LF).
template <typename Span>
void for_each_span(const char* at, std::size_t size, bool cr_before, Span&& span) {
  if (cr_before && size > 0 && *at == '\n') {
    span(at, 1, false);
    ++at;
    --size;
  }
  while (size > 0) {
    std::size_t lone = find_lone_lf(at, size);
    if (lone == size) {
      span(at, size, false);
      return;
    }
    span(at, lone, true);
    at += lone + 1;
    size -= lone + 1;
  }
}

std::uint64_t converted_size(const char* input, const copy_block& b, std::uint64_t from,
                             std::uint64_t to) {
  std::uint64_t size = to - from;
  if (b.lone_lf) {
    bool cr_before = from > 0 && input[b.offset + from - 1] == '\r';
    for_each_span(input + b.offset + from, to - from, cr_before,
                  [&](const char*, std::size_t, bool lone) { size += lone ? 1 : 0; });
  }
  return size;
}

bool needs_line_end(const char* input, const copy_block& b) {
  return b.line_end_if_open && b.length > 0 && input[b.offset + b.length - 1] != '\n';
}

// Fills one task's stretch of the new file through a buffer of `size` bytes.
class task_copier {
 public:
  task_copier(const char* input, const output_file& out, char* buffer, std::size_t size)
      : input_(input), out_(out), buf_(buffer), size_(size) {}

  void start(std::uint64_t at) {
    at_ = at;
    used_ = 0;
    done_ = 0;
  }
  void copy(const copy_block& b, std::uint64_t from, std::uint64_t to) {
    if (!b.lone_lf) {
      append(input_ + b.offset + from, to - from);
    } else {
      bool cr_before = from > 0 && input_[b.offset + from - 1] == '\r';
      for_each_span(input_ + b.offset + from, to - from, cr_before,
                    [&](const char* span, std::size_t size, bool lone) {
                      append(span, size);
                      if (lone) append("\r\n", 2);
                    });
    }
    if (to == b.length && needs_line_end(input_, b)) append("\r\n", 2);
  }
  // Writes what is left and returns the bytes the task wrote.
  std::uint64_t finish() {
    flush();
    return done_;
  }

 private:
  void append(const char* bytes, std::size_t size) {
    while (size > 0) {
      if (used_ == size_) flush();
      std::size_t take = std::min(size, size_ - used_);
      std::memcpy(buf_ + used_, bytes, take);
      used_ += take;
      bytes += take;
      size -= take;
    }
  }
  void flush() {
    out_.write_at(buf_, used_, at_ + done_);
    done_ += used_;
    used_ = 0;
  }

  const char* input_;
  const output_file& out_;
  char* buf_;
  std::size_t size_;
  std::uint64_t at_ = 0;
  std::size_t used_ = 0;
  std::uint64_t done_ = 0;
};

[[noreturn]] void extents_changed() {
  throw incomplete_copy();
}

// Cuts blocks into copy tasks of about `task_bytes` of input each: runs of whole blocks, or
// the parts of a block too big for one task. Works out how many bytes each task writes, not
// yet where.
class task_planner {
 public:
  // `messages`: the blocks are messages, which the tasks count.
  task_planner(const char* input, std::uint64_t input_size, std::uint64_t task_bytes, bool messages)
      : input_(input), input_size_(input_size), task_bytes_(task_bytes), messages_(messages) {}

  // Appends the tasks of blocks [first, end), in order, to `tasks`.
  template <typename Blocks>
  void plan(const Blocks& block_at, std::uint64_t first, std::uint64_t end,
            std::vector<copy_task>& tasks) const {
    copy_task whole;
    whole.first = first;
    for (std::uint64_t k = first; k < end; ++k) {
      const copy_block b = block_at(k);
      if (b.offset > input_size_ || b.length > input_size_ - b.offset) extents_changed();
      if (b.length <= task_bytes_) {
        add_block(b, whole);
        if (whole.input_bytes >= task_bytes_) close(whole, k + 1, tasks);
      } else {
        close(whole, k, tasks);
        add_parts(b, k, tasks);
        whole.first = k + 1;
      }
    }
    close(whole, end, tasks);
  }

 private:
  void add_block(const copy_block& b, copy_task& whole) const {
    whole.input_bytes += b.length;
    whole.output_bytes +=
        converted_size(input_, b, 0, b.length) + (needs_line_end(input_, b) ? 2 : 0);
    whole.messages += messages_ ? 1 : 0;
  }

  // Ends the task of the whole blocks before `at`, if it holds any; the next one starts there.
  static void close(copy_task& whole, std::uint64_t at, std::vector<copy_task>& tasks) {
    whole.end = at;
    if (whole.end > whole.first) tasks.push_back(whole);
    whole = copy_task();
    whole.first = at;
  }

  // Block `k`, `b`, in parts of task_bytes_.
  void add_parts(const copy_block& b, std::uint64_t k, std::vector<copy_task>& tasks) const {
    for (std::uint64_t from = 0; from < b.length; from += task_bytes_) {
      copy_task part;
      part.first = k;
      part.end = k + 1;
      part.part = true;
      part.from = from;
      part.to = std::min(b.length, from + task_bytes_);
      part.input_bytes = part.to - part.from;
      part.output_bytes = converted_size(input_, b, part.from, part.to);
      if (part.to == b.length) {
        part.output_bytes += needs_line_end(input_, b) ? 2 : 0;
        part.messages = messages_ ? 1 : 0;
      }
      tasks.push_back(part);
    }
  }

  const char* input_;
  std::uint64_t input_size_;
  std::uint64_t task_bytes_;
  bool messages_;
};

// The tasks of blocks [0, count), in order. Each of up to `workers` workers plans those of
// its share of the blocks, 256 at the least: fewer take less time than waking a worker.
template <typename Blocks>
std::vector<copy_task> plan_tasks(worker_pool& pool, unsigned workers, const task_planner& planner,
                                  std::uint64_t count, const Blocks& block_at) {
  const auto shares = static_cast<unsigned>(std::clamp<std::uint64_t>(count / 256, 1, workers));
  std::vector<std::vector<copy_task>> planned(shares);
  pool.run(shares, [&](unsigned share) {
    planner.plan(block_at, count * share / shares, count * (share + 1) / shares, planned[share]);
  });
  std::vector<copy_task> tasks;
  for (std::vector<copy_task>& p : planned) {
    tasks.insert(tasks.end(), p.begin(), p.end());
    std::vector<copy_task>().swap(p);
  }
  return tasks;
}

// Where a batch of tasks lands in the new file.
struct batch_place {
  std::uint64_t end = 0;           // the new file's size once they are written
  std::uint64_t input_bytes = 0;   // the input bytes they copy
  std::uint64_t largest_task = 0;  // the most bytes one of them writes
};

// Places the tasks one after the other from `at` on.
batch_place place_tasks(std::vector<copy_task>& tasks, std::uint64_t at) {
  batch_place place;
  for (copy_task& t : tasks) {
    t.output_at = at;
    at += t.output_bytes;
    place.input_bytes += t.input_bytes;
    place.largest_task = std::max(place.largest_task, t.output_bytes);
  }
  place.end = at;
  return place;
}

// Fills task `t`'s stretch of the new file. Throws incomplete_copy when that took other than
// the planned bytes: the input changed since.
template <typename Blocks>
void copy_task_blocks(task_copier& copier, const copy_task& t, const Blocks& block_at) {
  copier.start(t.output_at);
  if (t.part) {
    copier.copy(block_at(t.first), t.from, t.to);
  } else {
    for (std::uint64_t k = t.first; k < t.end; ++k) {
      const copy_block b = block_at(k);
      copier.copy(b, 0, b.length);
    }
  }
  if (copier.finish() != t.output_bytes) extents_changed();
}
}  // namespace

sorted_file_writer::sorted_file_writer(const char* input, std::uint64_t input_size, int output_fd,
                                       std::string output_name, std::uint64_t messages,
                                       worker_pool& pool, phase_counters& progress,
                                       const sort_settings& settings, std::size_t buffer_bytes)
    : input_(input),
      input_size_(input_size),
      out_(output_fd, std::move(output_name)),
      messages_(messages),
      pool_(pool),
      progress_(progress),
      settings_(settings),
      buffer_bytes_(buffer_bytes) {
  assert(settings.workers >= 1);
}

std::uint64_t sorted_file_writer::task_bytes() const {
  return settings_.copy_task_bytes != 0 ? settings_.copy_task_bytes : default_task_bytes;
}

void sorted_file_writer::provide_buffers(unsigned workers, std::uint64_t largest_task) {
  // A buffer need not outgrow the largest task.
  const auto size = static_cast<std::size_t>(
      std::clamp<std::uint64_t>(largest_task, 64, std::max<std::size_t>(buffer_bytes_, 64)));
  if (size <= buffer_size_ && buffers_.size() >= workers) return;
  buffer_size_ = std::max(buffer_size_, size);
  buffers_.clear();
  for (unsigned w = 0; w < workers; ++w) buffers_.emplace_back(new char[buffer_size_]);
}

template <typename Blocks>
void sorted_file_writer::write_blocks(std::uint64_t count, Blocks&& block_at, bool messages) {
  if (count == 0) return;
  const task_planner planner(input_, input_size_, task_bytes(), messages);
  std::vector<copy_task> tasks = plan_tasks(pool_, settings_.workers, planner, count, block_at);
  const batch_place place = place_tasks(tasks, written_);
  const auto workers =
      static_cast<unsigned>(std::min<std::size_t>(settings_.workers, tasks.size()));
  provide_buffers(workers, place.largest_task);
  shared_tasks copies(pool_, tasks.size());
  pool_.run(workers, [&](unsigned worker) {
    task_copier copier(input_, out_, buffers_[worker].get(), buffer_size_);
    for (std::size_t i; copies.next(i);) {
      check_interrupt();
      const copy_task& t = tasks[i];
      copy_task_blocks(copier, t, block_at);
      out_.start_writeback(t.output_at, t.output_bytes);
      progress_.messages.fetch_add(t.messages, std::memory_order_relaxed);
      progress_.bytes.fetch_add(t.input_bytes, std::memory_order_relaxed);
    }
  });
  written_ = place.end;
  copied_ += place.input_bytes;
  if (messages) messages_written_ += count;
}

void sorted_file_writer::write_preamble(std::uint64_t end, bool lone_lf) {
  copy_block preamble{0, end, lone_lf, messages_ > 0};
  write_blocks(
      end > 0 ? 1 : 0, [&](std::uint64_t) { return preamble; }, false);
}

void sorted_file_writer::write_messages(const ordered_run& run) {
  const message_record* records = run.records.data();
  const std::uint32_t* order = run.order.data();
  // The last message of all gets no line end: only the tail, unchanged, may follow it.
  const std::uint64_t before = messages_written_;
  write_blocks(
      run.order.size(),
      [&](std::uint64_t k) {
        const message_record& r = records[order[k]];
        return copy_block{r.offset, r.length, r.lone_lf(), before + k + 1 < messages_};
      },
      true);
}

void sorted_file_writer::write_tail(std::uint64_t from) {
  copy_block tail{from, input_size_ - from, false, false};
  write_blocks(
      from < input_size_ ? 1 : 0, [&](std::uint64_t) { return tail; }, false);
}

void sorted_file_writer::finish(const scan_summary& scan) {
  if (messages_written_ != scan.messages || copied_ != scan.file_end) {
    throw incomplete_copy(copy_counts{messages_written_, scan.messages, copied_, scan.file_end});
  }
  if (out_.size() != written_) out_.fail(EIO);
}

}  // namespace korvant
