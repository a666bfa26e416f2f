#include "rewrite/write_sorted.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/content_sum.h"
#include "platform/line_ends.h"
#include "platform/signals.h"

namespace korvant {

namespace {
constexpr std::uint64_t default_task_bytes = std::uint64_t{1} << 20;
// Written bytes handed to the disk at once: few calls, and the disk is kept busy.
constexpr std::uint64_t writeback_bytes = std::uint64_t{16} << 20;
// A new file that is to be durable is flushed to the disk behind the writer each time this
// much more is written (a flush takes longer than writing it, so one follows the other).
constexpr std::uint64_t flush_bytes = std::uint64_t{64} << 20;
// Workers that gather and write at most, whatever their number: four keep the file busy, and
// each one more holds a buffer and sleeps longer before its turn, which then starts later.
constexpr std::size_t max_writers = 4;
// Consecutive tasks that fit a buffer of this size together are gathered and written as one:
// a turn handed from one worker to the next wakes a thread, which costs more than the copy
// of a few KB (and far more under an emulated system's threads).
constexpr std::uint64_t least_write_bytes = std::uint64_t{64} << 10;

// One block of the input as the new file takes it.
struct copy_block {
  std::uint64_t offset;
  std::uint64_t length;
  bool lone_lf;           // lone LFs in it become CR LF
  bool line_end_if_open;  // a message follows it
};

// A stretch of the new file that one worker gathers: whole blocks [first, end), or, for a
// block too big for one task, its bytes [from, to).
struct copy_task {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
  bool part = false;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint64_t input_bytes = 0;
  // What its bytes take in the new file at the most: each lone LF becomes two bytes, and a
  // block may end with a line end of two.
  std::uint64_t most_bytes = 0;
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

bool needs_line_end(const char* input, const copy_block& b) {
  return b.line_end_if_open && b.length > 0 && input[b.offset + b.length - 1] != '\n';
}

[[noreturn]] void extents_changed() {
  throw incomplete_copy();
}

// Gathers the bytes of one task's stretch of the new file into a buffer, and sums the bytes of
// the input that it copies (content_sum()).
class task_gatherer {
 public:
  task_gatherer(const char* input, char* buffer, std::size_t room)
      : input_(input), buf_(buffer), room_(room) {}

  void start() {
    used_ = 0;
    sum_ = 0;
  }
  void copy(const copy_block& b, std::uint64_t from, std::uint64_t to) {
    if (!b.lone_lf) {
      append_input(b.offset + from, to - from);
    } else {
      bool cr_before = from > 0 && input_[b.offset + from - 1] == '\r';
      for_each_span(input_ + b.offset + from, to - from, cr_before,
                    [&](const char* span, std::size_t size, bool lone) {
                      const std::uint64_t at = static_cast<std::uint64_t>(span - input_);
                      append_input(at, size);
                      if (lone) {
                        // The LF itself is read as well, and sums with the rest.
                        sum_ += content_sum(span + size, 1, at + size);
                        append("\r\n", 2);
                      }
                    });
    }
    if (to == b.length && needs_line_end(input_, b)) append("\r\n", 2);
  }
  const char* bytes() const { return buf_; }
  std::size_t size() const { return used_; }
  std::uint64_t sum() const { return sum_; }
  // Asks for the first bytes of `b`, which the copy reads soon.
  void prefetch(const copy_block& b) const {
    constexpr std::uint64_t most = 512;
    const std::uint64_t end = b.offset + std::min(b.length, most);
    for (std::uint64_t at = b.offset; at < end; at += 64) __builtin_prefetch(input_ + at);
  }

 private:
  // The bytes [at, at + size) of the input, summed as they are copied.
  void append_input(std::uint64_t at, std::size_t size) {
    if (size > room_ - used_) extents_changed();
    sum_ += copy_and_sum(buf_ + used_, input_ + at, size, at);
    used_ += size;
  }
  void append(const char* bytes, std::size_t size) {
    if (size > room_ - used_) extents_changed();
    std::memcpy(buf_ + used_, bytes, size);
    used_ += size;
  }

  const char* input_;
  char* buf_;
  std::size_t room_;
  std::size_t used_ = 0;
  std::uint64_t sum_ = 0;
};

// The bytes that `size` bytes of a block take in the new file at the most.
std::uint64_t most_bytes(const copy_block& b, std::uint64_t size, bool block_ends) {
  return (b.lone_lf ? 2 * size : size) + (block_ends && b.line_end_if_open ? 2 : 0);
}

// Cuts blocks into copy tasks of about `task_bytes` of input each: runs of whole blocks, or
// the parts of a block too big for one task. Looks at the blocks' places and sizes only, not
// at their bytes, which the tasks' workers read.
class task_planner {
 public:
  // `messages`: the blocks are messages, which the tasks count.
  task_planner(std::uint64_t input_size, std::uint64_t task_bytes, bool messages)
      : input_size_(input_size), task_bytes_(task_bytes), messages_(messages) {}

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
        whole.input_bytes += b.length;
        whole.most_bytes += most_bytes(b, b.length, true);
        whole.messages += messages_ ? 1 : 0;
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
      part.most_bytes = most_bytes(b, part.input_bytes, part.to == b.length);
      if (part.to == b.length) part.messages = messages_ ? 1 : 0;
      tasks.push_back(part);
    }
  }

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

// What a batch of tasks copies.
struct batch_size {
  std::uint64_t input_bytes = 0;   // of the input
  std::uint64_t largest_task = 0;  // the most bytes one of them may write
};

batch_size size_of(const std::vector<copy_task>& tasks) {
  batch_size size;
  for (const copy_task& t : tasks) {
    size.input_bytes += t.input_bytes;
    size.largest_task = std::max(size.largest_task, t.most_bytes);
  }
  return size;
}

// Gathers task `t`'s stretch of the new file with `gatherer`, after what it holds.
template <typename Blocks>
void gather_task(task_gatherer& gatherer, const copy_task& t, const Blocks& block_at) {
  // The blocks lie anywhere in the input: the first bytes of the one a few places ahead are
  // fetched while this one is copied.
  constexpr std::uint64_t ahead = 16;
  if (t.part) {
    gatherer.copy(block_at(t.first), t.from, t.to);
    return;
  }
  for (std::uint64_t k = t.first; k < t.end; ++k) {
    if (k + ahead < t.end) gatherer.prefetch(block_at(k + ahead));
    const copy_block b = block_at(k);
    gatherer.copy(b, 0, b.length);
  }
}

// Consecutive tasks [first, end) that one worker gathers into its buffer and writes at once;
// runs are handed out, and written, in the order of their numbers.
struct task_run {
  std::size_t number = 0;
  std::size_t first = 0;
  std::size_t end = 0;
};

// The tasks of a batch, handed out in order, in runs that fit a buffer, to workers that each
// gather their run into a buffer of their own and write it there once the run before it is
// written: the kernel then copies the buffer into the page cache from the cache of the core
// that filled it, and the writes still follow each other in the file's order, one at a time.
// The runs taken and not yet written are fewer than the workers, so run r waits for its turn
// on turn r % workers alone.
class write_turns {
 public:
  write_turns(const std::vector<copy_task>& tasks, std::size_t workers, std::uint64_t room)
      : tasks_(tasks), room_(room), turn_(workers) {}

  // The next run to gather; false when there is none left or the batch stops.
  bool next_run(task_run& run) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_ || next_ >= tasks_.size()) return false;
    run.number = runs_++;
    run.first = next_;
    std::uint64_t bytes = tasks_[next_++].most_bytes;
    while (next_ < tasks_.size() && tasks_[next_].most_bytes <= room_ - bytes) {
      bytes += tasks_[next_++].most_bytes;
    }
    run.end = next_;
    return true;
  }
  // Waits until every run before `run` is written; false when the batch stops first.
  bool wait_turn(const task_run& run) {
    std::unique_lock<std::mutex> hold(lock_);
    turn_[run.number % turn_.size()].wait(hold, [&] { return stopped_ || written_ == run.number; });
    return !stopped_;
  }
  void written(const task_run& run) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      written_ = run.number + 1;
    }
    turn_[(run.number + 1) % turn_.size()].notify_one();
  }
  // Wakes everyone after a failure; nothing more is handed out.
  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopped_ = true;
    }
    for (std::condition_variable& turn : turn_) turn.notify_all();
  }

 private:
  const std::vector<copy_task>& tasks_;
  const std::uint64_t room_;
  std::mutex lock_;
  std::vector<std::condition_variable> turn_;
  std::size_t next_ = 0;     // the first task not handed out
  std::size_t runs_ = 0;     // runs handed out
  std::size_t written_ = 0;  // runs written
  bool stopped_ = false;
};
}  // namespace

sorted_file_writer::sorted_file_writer(const char* input, std::uint64_t input_size,
                                       std::string input_name, int output_fd,
                                       std::string output_name, std::uint64_t messages,
                                       worker_pool& pool, phase_counters& progress,
                                       const sort_settings& settings, std::size_t write_bytes)
    : input_(input),
      input_size_(input_size),
      input_name_(std::move(input_name)),
      out_(output_fd, std::move(output_name)),
      messages_(messages),
      pool_(pool),
      progress_(progress),
      settings_(settings),
      write_bytes_(write_bytes) {
  assert(settings.workers >= 1 && write_bytes >= 1);
  if (settings.durable_output && output_file::flushes_beside_writes()) {
    flusher_.emplace(out_, flush_bytes);
  }
}

std::uint64_t sorted_file_writer::task_bytes() const {
  return settings_.copy_task_bytes != 0 ? settings_.copy_task_bytes : default_task_bytes;
}

void sorted_file_writer::provide_buffers(std::size_t slots, std::uint64_t largest_task) {
  const auto size = static_cast<std::size_t>(std::max<std::uint64_t>(largest_task, 1));
  if (size <= buffer_size_ && buffers_.size() >= slots) return;
  buffer_size_ = std::max(buffer_size_, size);
  buffers_.clear();
  for (std::size_t s = 0; s < slots; ++s) buffers_.emplace_back(new char[buffer_size_]);
}

void sorted_file_writer::write_out(const char* bytes, std::uint64_t size) {
  for (std::uint64_t done = 0; done < size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(write_bytes_, size - done));
    out_.write_at(bytes + done, n, written_ + done);
    done += n;
  }
  written_ += size;
  if (written_ - writeback_from_ >= writeback_bytes) start_writeback();
  if (flusher_) flusher_->written(written_);
}

void sorted_file_writer::start_writeback() {
  if (written_ > writeback_from_) out_.start_writeback(writeback_from_, written_ - writeback_from_);
  writeback_from_ = written_;
}

template <typename Blocks>
void sorted_file_writer::write_blocks(std::uint64_t count, Blocks&& block_at, bool messages) {
  if (count == 0) return;
  const task_planner planner(input_size_, task_bytes(), messages);
  const std::vector<copy_task> tasks =
      plan_tasks(pool_, settings_.workers, planner, count, block_at);
  const batch_size size = size_of(tasks);
  // The new file takes at least as many bytes as the input gives.
  out_.reserve(written_, size.input_bytes);
  auto write_run = [&](const task_run& run, const task_gatherer& gathered) {
    check_interrupt();
    write_out(gathered.bytes(), gathered.size());
    sum_ += gathered.sum();
    std::uint64_t ended = 0, input_bytes = 0;
    for (std::size_t i = run.first; i < run.end; ++i) {
      ended += tasks[i].messages;
      input_bytes += tasks[i].input_bytes;
    }
    progress_.messages.fetch_add(ended, std::memory_order_relaxed);
    progress_.bytes.fetch_add(input_bytes, std::memory_order_relaxed);
  };
  const auto workers =
      static_cast<unsigned>(std::min<std::size_t>({settings_.workers, tasks.size(), max_writers}));
  provide_buffers(workers, std::max(size.largest_task, least_write_bytes));
  std::vector<task_gatherer> gatherers;
  for (unsigned w = 0; w < workers; ++w) {
    gatherers.emplace_back(input_, buffers_[w].get(), buffer_size_);
  }
  write_turns turns(tasks, workers, buffer_size_);
  pool_.run(
      workers,
      [&](unsigned worker) {
        task_gatherer& gatherer = gatherers[worker];
        for (task_run run; turns.next_run(run);) {
          gatherer.start();
          for (std::size_t i = run.first; i < run.end; ++i) {
            check_interrupt();
            gather_task(gatherer, tasks[i], block_at);
          }
          if (!turns.wait_turn(run)) return;
          write_run(run, gatherer);
          turns.written(run);
        }
      },
      [&] { turns.stop(); });
  start_writeback();
  copied_ += size.input_bytes;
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
  const std::uint64_t count = run.order.size();
  write_blocks(
      count,
      [&](std::uint64_t k) {
        // The records lie anywhere in memory: the one a few places ahead is fetched meanwhile.
        constexpr std::uint64_t ahead = 16;
        if (k + ahead < count) __builtin_prefetch(&records[order[k + ahead]]);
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
  if (flusher_) flusher_->finish();
  if (messages_written_ != scan.messages || copied_ != scan.file_end) {
    throw incomplete_copy(copy_counts{messages_written_, scan.messages, copied_, scan.file_end});
  }
  if (sum_ != scan.content_sum) throw changed_input(input_name_);
  if (out_.size() != written_) out_.fail(EIO);
}

}  // namespace korvant
