#include "order/order_messages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <queue>
#include <utility>

#include "base/characters.h"
#include "platform/file_error.h"
#include "platform/signals.h"
#include "platform/worker_pool.h"

namespace korvant {

namespace {
// Records read from a spilled store at once: 2 MB.
constexpr std::size_t batch_records = std::size_t{1} << 16;
// Range work files filled in one pass over the store; each holds a write buffer meanwhile.
constexpr std::size_t max_open_ranges = 64;
// Records read back at a time by each worker of the first range's pass.
constexpr std::size_t stretch_batch = std::size_t{1} << 13;
// Sorted runs merged at once; each needs a read buffer while it is merged.
constexpr std::size_t max_fan_in = 64;
// Threads this short are sorted by insertion: most are short and nearly in order.
constexpr std::ptrdiff_t insertion_limit = 24;
// Threads up to this long are sorted on their dates gathered beside them (24 bytes a message,
// 384 KB at most for each worker); longer ones by looking at the records.
constexpr std::ptrdiff_t gathered_limit = 16384;
// Messages that one worker sorts at the least, in about a millisecond.
constexpr std::uint64_t messages_per_sorter = 16384;
// The counters that placing records by thread uses at most beside the order and its own
// (4 MB): one for each thread and part of the records but the last, so a file of many
// threads is placed in fewer parts.
constexpr std::uint64_t max_place_counters = std::uint64_t{1} << 20;
// The tables that counting a spilled store's threads on several workers uses beside the one
// it returns (4 MB, as the placing's counters): a table for each stretch but the first.
constexpr std::uint64_t max_table_bytes = std::uint64_t{4} << 20;
// What a message costs while its range is ordered: the record and its place in the order.
constexpr std::size_t bytes_per_message = sizeof(message_record) + sizeof(std::uint32_t);

bool message_date_before(const message_record& a, const message_record& b) {
  return date_before(a.date, b.date);
}

// The order within one thread: by date, then by place in the file.
bool later_in_thread(const message_record& a, const message_record& b) {
  if (date_before(a.date, b.date)) return false;
  if (date_before(b.date, a.date)) return true;
  return a.offset > b.offset;
}

[[noreturn]] void records_missing() {
  throw file_error(file_operation::read, {}, 0);
}

// A record's thread as an index of the per-thread tables. A record read back from a work file
// that another program changed may name any thread: that counts as records missing, never as
// an index.
std::size_t thread_slot(const message_record& r, std::size_t threads) {
  std::size_t slot = std::size_t{r.thread()} - 1;  // thread 0 wraps around to the largest
  if (slot >= threads) records_missing();
  return slot;
}

void read_records(work_file& file, message_record* into, std::size_t count) {
  std::size_t bytes = count * sizeof(message_record);
  if (file.read(into, bytes) != bytes) records_missing();
}

// A message's date as two numbers that compare as date_before() does (the year's rank, then
// the twelve characters by their codes), and its index, which breaks ties by file order.
struct thread_key {
  std::uint64_t high;
  std::uint64_t low;
  std::uint32_t index;

  bool operator<(const thread_key& other) const {
    if (high != other.high) return high < other.high;
    if (low != other.low) return low < other.low;
    return index < other.index;
  }
};

thread_key key_of(const message_record& r, std::uint32_t index) {
  std::uint64_t high = static_cast<std::uint64_t>(year_rank(r.date));
  for (int i = 0; i < 7; ++i) high = high << 8 | static_cast<unsigned char>(r.date[i]);
  std::uint64_t low = 0;
  for (int i = 7; i < 12; ++i) low = low << 8 | static_cast<unsigned char>(r.date[i]);
  return {high, low, index};
}

// Sorts one thread's messages by date; their indexes stand in [first, last) in file order,
// and equal dates keep it. The dates of a short thread are gathered first into `keys`: the
// records lie far apart in memory, and one look at each is cheaper than one per comparison.
void sort_thread(std::uint32_t* first, std::uint32_t* last, const message_record* records,
                 std::vector<thread_key>& keys) {
  const std::ptrdiff_t n = last - first;
  if (n < 2) return;
  assert(n <= gathered_limit);
  keys.clear();
  for (std::uint32_t* i = first; i < last; ++i) keys.push_back(key_of(records[*i], *i));
  if (std::is_sorted(keys.begin(), keys.end())) return;
  if (n > insertion_limit) {
    std::sort(keys.begin(), keys.end());
  } else {
    for (auto i = keys.begin() + 1; i < keys.end(); ++i) {
      thread_key moving = *i;
      auto j = i;
      for (; j > keys.begin() && moving < j[-1]; --j) *j = j[-1];
      *j = moving;
    }
  }
  for (std::ptrdiff_t i = 0; i < n; ++i) first[i] = keys[i].index;
}

// Sorts a thread too long to gather its dates, whose indexes stand in [first, last) in file
// order, with all workers: each sorts a part, then pairs of sorted parts are merged, each
// merge taking the earlier part's message first among equal dates, until one part is left.
void sort_long_thread(std::uint32_t* first, std::uint32_t* last, const message_record* records,
                      worker_pool& pool, unsigned workers) {
  auto before = [records](std::uint32_t a, std::uint32_t b) {
    return date_before(records[a].date, records[b].date);
  };
  if (std::is_sorted(first, last, before)) return;
  const std::size_t n = static_cast<std::size_t>(last - first);
  std::vector<std::size_t> bounds;
  for (unsigned p = 0; p <= workers; ++p) bounds.push_back(n * p / workers);
  pool.run(workers,
           [&](unsigned p) { std::stable_sort(first + bounds[p], first + bounds[p + 1], before); });
  std::vector<std::uint32_t> spare(n);
  std::uint32_t* from = first;
  std::uint32_t* to = spare.data();
  while (bounds.size() > 2) {
    check_interrupt();
    const std::size_t pairs = (bounds.size() - 1) / 2;
    pool.run(static_cast<unsigned>(bounds.size() - 1 - pairs), [&](unsigned k) {
      std::size_t a = bounds[2 * k], b = bounds[2 * k + 1];
      std::size_t c = 2 * k + 2 < bounds.size() ? bounds[2 * k + 2] : b;
      std::merge(from + a, from + b, from + b, from + c, to + a, before);
    });
    std::vector<std::size_t> merged;
    for (std::size_t i = 0; i < bounds.size(); i += 2) merged.push_back(bounds[i]);
    if (merged.back() != n) merged.push_back(n);
    bounds.swap(merged);
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + n, first);
}

// An order of records whose indexes stand rank after rank, each rank's in file order, ready
// for each thread to be sorted by date. Ranks count from the first of the records' range.
class ranked_order {
 public:
  // Places the index of every record of `records` (in file order, their threads all ranking
  // in [rank_first, rank_first + ranks)) into `order`, as many places as records, after those
  // of all earlier ranks, with `parts` workers of `pool`. Each takes a part of the records,
  // consecutive, counts its ranks and then places its indexes after those of the same rank in
  // the parts before it: the order is the one a single pass gives, whatever the parts. Each
  // also brings in its share of the pages of `order`, which may be new to the process.
  ranked_order(std::span<const message_record> records, const std::vector<std::uint32_t>& rank,
               std::uint32_t rank_first, std::size_t ranks, std::span<std::uint32_t> order,
               worker_pool& pool, unsigned parts)
      : records_(records), order_(order), ends_(ranks) {
    assert(records.size() < std::numeric_limits<std::uint32_t>::max());
    assert(order.size() == records.size() && parts >= 1);
    auto slot_of = [&](const message_record& r) {
      std::size_t slot = rank[thread_slot(r, rank.size())] - rank_first;
      if (slot >= ranks) records_missing();  // a record of another range
      return slot;
    };
    const std::size_t n = records.size();
    auto part_begin = [&](unsigned part) { return n * part / parts; };
    // Part p's counter of each rank, and after the sums where its next index of the rank goes:
    // a row of `earlier` for each part but the last, whose row is ends_ itself, so that after
    // the placing ends_[r] is where rank r ends, and one part takes no counters beside it.
    std::unique_ptr<std::uint32_t[]> earlier(new std::uint32_t[(parts - 1) * ranks]);
    auto row = [&](unsigned part) {
      return part + 1 < parts ? earlier.get() + part * ranks : ends_.data();
    };
    pool.run(parts, [&](unsigned part) {
      std::uint32_t* count = row(part);
      std::fill(count, count + ranks, 0);
      std::fill(order.begin() + part_begin(part), order.begin() + part_begin(part + 1), 0);
      for (std::size_t i = part_begin(part); i < part_begin(part + 1); ++i)
        ++count[slot_of(records[i])];
    });
    std::uint32_t placed = 0;
    for (std::size_t r = 0; r < ranks; ++r) {
      for (unsigned part = 0; part < parts; ++part) {
        std::uint32_t& at = row(part)[r];
        const std::uint32_t count = at;
        at = placed;
        placed += count;
      }
    }
    pool.run(parts, [&](unsigned part) {
      std::uint32_t* at = row(part);
      for (std::size_t i = part_begin(part); i < part_begin(part + 1); ++i) {
        order[at[slot_of(records[i])]++] = static_cast<std::uint32_t>(i);
      }
    });
  }

  const message_record* records() const { return records_.data(); }
  std::size_t messages() const { return records_.size(); }
  std::size_t ranks() const { return ends_.size(); }
  std::size_t size(std::size_t r) const { return ends_[r] - begin_of(r); }
  // Rank r's indexes.
  std::uint32_t* first(std::size_t r) { return order_.data() + begin_of(r); }
  std::uint32_t* last(std::size_t r) { return order_.data() + ends_[r]; }

 private:
  std::uint32_t begin_of(std::size_t r) const { return r == 0 ? 0 : ends_[r - 1]; }

  std::span<const message_record> records_;
  std::span<std::uint32_t> order_;
  std::vector<std::uint32_t> ends_;
};

// How the threads of a ranked order are shared out for sorting: blocks of consecutive ranks
// with about the same number of messages, many more than workers, so that a few long threads
// side by side do not leave one worker with them all; threads too long to gather are left
// out of them, to be sorted by all workers together.
struct thread_blocks {
  std::vector<std::size_t> starts;  // block b holds ranks [starts[b], starts[b + 1])
  std::vector<std::size_t> long_threads;
};

thread_blocks block_threads(const ranked_order& placed, unsigned workers) {
  const std::uint64_t per_block = std::max<std::uint64_t>(1, placed.messages() / (workers * 64ull));
  thread_blocks blocks;
  for (std::size_t r = 0, since = per_block; r < placed.ranks(); ++r) {
    if (since >= per_block) {
      blocks.starts.push_back(r);
      since = 0;
    }
    since += placed.size(r);
    if (placed.size(r) > gathered_limit) blocks.long_threads.push_back(r);
  }
  blocks.starts.push_back(placed.ranks());
  return blocks;
}

// Fetches the records of a block's messages a little ahead of the sort, which reads their
// dates thread after thread: the records lie anywhere in memory, and most threads are too
// short for a fetch issued inside one to arrive in time.
class record_fetcher {
 public:
  record_fetcher(const message_record* records, const std::uint32_t* first,
                 const std::uint32_t* end)
      : records_(records), next_(first), end_(end) {}

  // Asks for the records of the messages up to `ahead` places past `last`.
  void fetch_past(const std::uint32_t* last) {
    constexpr std::ptrdiff_t ahead = 16;
    const std::uint32_t* until = end_ - last > ahead ? last + ahead : end_;
    for (; next_ < until; ++next_) __builtin_prefetch(&records_[*next_]);
  }
  // Fetches nothing before `last`: the messages of a thread that is sorted elsewhere.
  void pass(const std::uint32_t* last) { next_ = std::max(next_, last); }

 private:
  const message_record* records_;
  const std::uint32_t* next_;
  const std::uint32_t* end_;
};

// Sorts the threads of `blocks`, each on one worker, block after block as workers come free.
void sort_short_threads(ranked_order& placed, const thread_blocks& blocks, worker_pool& pool,
                        unsigned workers, phase_counters& progress) {
  shared_tasks tasks(pool, blocks.starts.size() - 1);
  pool.run(workers, [&](unsigned) {
    std::vector<thread_key> keys;
    for (std::size_t b; tasks.next(b);) {
      check_interrupt();
      std::uint64_t sorted = 0;
      const std::size_t first = blocks.starts[b], end = blocks.starts[b + 1];
      record_fetcher fetcher(placed.records(), placed.first(first), placed.last(end - 1));
      for (std::size_t r = first; r < end; ++r) {
        if (placed.size(r) > gathered_limit) {
          fetcher.pass(placed.last(r));
          continue;
        }
        fetcher.fetch_past(placed.last(r));
        sort_thread(placed.first(r), placed.last(r), placed.records(), keys);
        sorted += placed.size(r);
      }
      progress.messages.fetch_add(sorted, std::memory_order_relaxed);
    }
  });
}

// Sorts the threads too long to gather, one after the other, each on all workers.
void sort_long_threads(ranked_order& placed, const std::vector<std::size_t>& long_threads,
                       worker_pool& pool, unsigned workers, phase_counters& progress) {
  for (std::size_t r : long_threads) {
    sort_long_thread(placed.first(r), placed.last(r), placed.records(), pool, workers);
    progress.messages.fetch_add(placed.size(r), std::memory_order_relaxed);
  }
}

// Orders `records` (in file order), whose threads all rank in [rank_first, rank_first +
// ranks), into `order` (as many places as records): places every index after the ones of
// earlier ranks (file order within a rank), then sorts each thread by date, threads spread
// over workers.
void order_in_memory(std::span<const message_record> records,
                     const std::vector<std::uint32_t>& rank, std::uint32_t rank_first,
                     std::size_t ranks, std::span<std::uint32_t> order, worker_pool& pool,
                     unsigned workers, phase_counters& progress) {
  // Fewer messages than a worker sorts in a moment do not wake one: a small file is sorted
  // on the calling thread alone.
  const auto sorters = static_cast<unsigned>(
      std::clamp<std::uint64_t>(records.size() / messages_per_sorter, 1, workers));
  const auto placers = static_cast<unsigned>(
      std::clamp<std::uint64_t>(max_place_counters / std::max<std::size_t>(ranks, 1), 1, sorters));
  ranked_order placed(records, rank, rank_first, ranks, order, pool, placers);
  check_interrupt();
  const thread_blocks blocks = block_threads(placed, sorters);
  sort_short_threads(placed, blocks, pool, sorters, progress);
  sort_long_threads(placed, blocks.long_threads, pool, workers, progress);
}

// A stretch of consecutive ranks whose messages are ordered together.
struct rank_range {
  std::uint32_t rank_first;
  std::uint32_t rank_end;
  std::uint64_t messages;
};

// Ranges of ranks, each holding at most `capacity` messages, except a single rank (one
// thread) that alone holds more.
std::vector<rank_range> split_ranks(const thread_table& table,
                                    const std::vector<std::uint32_t>& rank,
                                    std::uint64_t capacity) {
  std::vector<std::uint64_t> by_rank(rank.size());
  for (std::size_t t = 0; t < rank.size(); ++t) by_rank[rank[t]] = table.messages[t];
  std::vector<rank_range> ranges;
  for (std::uint32_t r = 0; r < by_rank.size(); ++r) {
    if (ranges.empty() || ranges.back().messages + by_rank[r] > capacity) {
      ranges.push_back({r, r, 0});
    }
    ranges.back().rank_end = r + 1;
    ranges.back().messages += by_rank[r];
  }
  return ranges;
}

// Consecutive records of the store, one worker's part of a pass that several share.
struct stretch {
  std::uint64_t first = 0;
  std::uint64_t records = 0;
};

// The store in stretches as even as can be, one for each of at most `workers` workers, and
// none shorter than a batch but where the store is.
std::vector<stretch> stretches_of(const record_store& store, unsigned workers) {
  const std::uint64_t total = store.size();
  const auto parts =
      static_cast<unsigned>(std::clamp<std::uint64_t>(total / stretch_batch, 1, workers));
  std::vector<stretch> stretches(parts);
  for (unsigned p = 0; p < parts; ++p) {
    stretches[p].first = total * p / parts;
    stretches[p].records = total * (p + 1) / parts - stretches[p].first;
  }
  return stretches;
}

// Calls `take(record, number)` for the records of `s` in file order, `number` counting the
// store's records from 1. Any number of workers at once, after store.share_for_reading().
template <typename Take>
void for_each_in(const record_store& store, const stretch& s, Take&& take) {
  std::vector<message_record> buffer;
  std::uint64_t number = s.first;
  store.for_each_batch_in(s.first, s.records, stretch_batch, buffer,
                          [&](std::span<const message_record> batch) {
                            check_interrupt();
                            for (const message_record& r : batch) take(r, ++number);
                          });
}

thread_table empty_table(std::uint64_t threads, bool with_dates) {
  thread_table table;
  table.messages.assign(threads, 0);
  if (with_dates) {
    table.oldest.resize(threads);
    table.newest.resize(threads);
  }
  return table;
}

// Widens the dates of thread slot `t` in `table` to take in [oldest, newest]; called before
// the messages that bring them are counted.
void widen_dates(thread_table& table, std::size_t t, const date_key& oldest,
                 const date_key& newest) {
  if (table.messages[t] == 0 || date_before(oldest, table.oldest[t])) table.oldest[t] = oldest;
  if (table.messages[t] == 0 || date_before(table.newest[t], newest)) table.newest[t] = newest;
}

// Counts `r`, of thread slot `t`, in `table`.
void count_in(thread_table& table, std::size_t t, const message_record& r) {
  if (!table.oldest.empty()) widen_dates(table, t, r.date, r.date);
  ++table.messages[t];
}

// Adds what `part` counted of thread slot `t` to `into`.
void join_thread(thread_table& into, const thread_table& part, std::size_t t) {
  if (part.messages[t] == 0) return;
  if (!into.oldest.empty()) widen_dates(into, t, part.oldest[t], part.newest[t]);
  into.messages[t] += part.messages[t];
}

// tabulate_threads() on up to `workers` workers of `pool` for a spilled store, whose writer
// waits for it: each counts a stretch of the store into a table of its own, and the tables are
// then joined, each worker taking a share of the threads. The tables past the first take at
// most max_table_bytes, so a file of many threads is counted in fewer stretches.
thread_table tabulate_in_stretches(record_store& records, std::uint64_t threads, bool with_dates,
                                   worker_pool& pool, unsigned workers) {
  const std::uint64_t table_bytes =
      threads * (sizeof(std::uint64_t) + (with_dates ? 2 * sizeof(date_key) : 0));
  const auto tables = static_cast<unsigned>(std::min<std::uint64_t>(
      1 + max_table_bytes / std::max<std::uint64_t>(table_bytes, 1), workers));
  if (tables == 1) return tabulate_threads(records, threads, with_dates);
  records.share_for_reading();
  const std::vector<stretch> parts = stretches_of(records, tables);
  const auto n = static_cast<unsigned>(parts.size());
  std::vector<thread_table> counted(n);
  pool.run(n, [&](unsigned w) {
    counted[w] = empty_table(threads, with_dates);
    for_each_in(records, parts[w], [&](const message_record& r, std::uint64_t) {
      count_in(counted[w], thread_slot(r, threads), r);
    });
  });
  thread_table& table = counted.front();
  pool.run(n, [&](unsigned w) {
    for (std::uint64_t t = threads * w / n; t < threads * (w + 1) / n; ++t) {
      for (unsigned p = 1; p < n; ++p) join_thread(table, counted[p], t);
    }
  });
  return std::move(table);
}

// A sorted run of the records of a thread too big for memory, in a work file of its own.
struct sorted_run {
  work_file* file;
  std::uint64_t records;
};

// One sorted run while it is merged.
struct run_cursor {
  work_file* file;
  std::uint64_t left;
  message_record next;
};

// Merges `runs` (each sorted within the thread) into `sink`.
template <typename Sink>
void merge_runs(const std::vector<sorted_run>& runs, Sink&& sink) {
  std::vector<run_cursor> cursors;
  for (const sorted_run& run : runs) {
    run.file->rewind();
    run_cursor c{run.file, run.records, {}};
    read_records(*run.file, &c.next, 1);
    --c.left;
    cursors.push_back(c);
  }
  auto later = [&](std::size_t a, std::size_t b) {
    return later_in_thread(cursors[a].next, cursors[b].next);
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (std::size_t i = 0; i < cursors.size(); ++i) heap.push(i);
  while (!heap.empty()) {
    std::size_t i = heap.top();
    heap.pop();
    sink(cursors[i].next);
    if (cursors[i].left > 0) {
      read_records(*cursors[i].file, &cursors[i].next, 1);
      --cursors[i].left;
      heap.push(i);
    }
  }
}

// Sorted runs of one thread on their way to the one merge that takes them all. Whenever
// max_fan_in runs of one generation wait, they are merged into one run of the next, so that
// the runs waiting at once, each a work file, grow with the logarithm of their number: a
// budget of a few records still sorts a thread of millions.
class run_merger {
 public:
  explicit run_merger(work_area& work) : work_(work) {}

  // Takes `run`, parked, as a run of the first generation.
  void add(const sorted_run& run) { add(0, run); }

  // The runs left once the oldest generations are merged, at most max_fan_in of them, for
  // the caller to merge and discard.
  std::vector<sorted_run> last_runs() {
    for (std::size_t generation = 0; waiting() > max_fan_in; ++generation) {
      std::vector<sorted_run> group = std::exchange(generations_[generation], {});
      if (group.empty()) continue;
      add(generation + 1, group.size() == 1 ? group.front() : merged(group));
    }
    std::vector<sorted_run> runs;
    for (const std::vector<sorted_run>& g : generations_)
      runs.insert(runs.end(), g.begin(), g.end());
    return runs;
  }

 private:
  void add(std::size_t generation, const sorted_run& run) {
    if (generations_.size() <= generation) generations_.resize(generation + 1);
    std::vector<sorted_run>& waiting = generations_[generation];
    waiting.push_back(run);
    if (waiting.size() < max_fan_in) return;
    const sorted_run next = merged(waiting);
    waiting.clear();
    add(generation + 1, next);
  }

  std::size_t waiting() const {
    std::size_t runs = 0;
    for (const std::vector<sorted_run>& g : generations_) runs += g.size();
    return runs;
  }

  // One run, parked, of the records of `group`, whose work files are discarded.
  sorted_run merged(const std::vector<sorted_run>& group) {
    work_file& out = work_.create();
    std::uint64_t count = 0;
    merge_runs(group, [&](const message_record& r) {
      out.write(&r, sizeof r);
      if (++count % batch_records == 0) check_interrupt();
    });
    out.park();
    for (const sorted_run& run : group) work_.discard(*run.file);
    return {&out, count};
  }

  work_area& work_;
  std::vector<std::vector<sorted_run>> generations_;
};

// Spilled records are ordered range by range; a range ahead of the one delivered while there
// are at least this many workers: with fewer, the writer would lose its one gatherer, whose
// work takes longer than the ordering's.
constexpr unsigned least_workers_ahead = 3;
// The share of the workers that order ahead: on one core, ordering a range takes about as long
// as writing it (0.11 s against 0.14 s for 1.2 million messages), and the writer's gatherers
// need fewer than the other three quarters.
constexpr unsigned workers_per_orderer = 4;

bool ordered_in_ranges(const record_store& records) {
  return records.spilled() || records.size() >= std::numeric_limits<std::uint32_t>::max();
}

// The workers that order the next range while one is delivered; 0: none is ordered ahead.
unsigned workers_ahead(const sort_settings& settings) {
  if (settings.workers < least_workers_ahead) return 0;
  return std::max(1u, settings.workers / workers_per_orderer);
}

// The records of one range and their order, while it is ordered and delivered.
struct range_slot {
  std::span<message_record> records;
  std::span<std::uint32_t> order;
};

// The ordering of records that do not fit in memory at once, range of ranks by range. With
// enough workers, the next range is read back and ordered on a thread of its own while the
// last one is delivered, so that the writer does not wait for it: two ranges are held at once,
// each within half the budget.
class ranged_ordering {
 public:
  ranged_ordering(record_store& records, std::uint64_t threads, work_area& work, worker_pool& pool,
                  phase_counters& progress, const sort_settings& settings,
                  const std::function<void(const ordered_run&)>& deliver)
      : store_(records),
        work_(work),
        pool_(pool),
        progress_(progress),
        settings_(settings),
        deliver_(deliver),
        ahead_(workers_ahead(settings)),
        table_(tabulate_in_stretches(records, threads, settings.order != thread_order::first, pool,
                                     settings.workers)),
        rank_(rank_threads(table_, settings.order)) {
    std::uint64_t capacity = std::max<std::size_t>(1, settings.memory_budget / bytes_per_message);
    capacity_ = std::min<std::uint64_t>(capacity, std::numeric_limits<std::uint32_t>::max() - 1);
    range_capacity_ = std::max<std::uint64_t>(1, capacity_ / slots());
    ranges_ = split_ranks(table_, rank_, range_capacity_);
    // The buffers are reserved at once for the most they hold: growing them range by range
    // would hold the old and the new buffer together, twice the budget for a moment, and
    // would move the range that the writer is writing.
    std::uint64_t most = 0;
    for (const rank_range& r : ranges_) {
      if (too_big(r)) {
        most = std::max(most, std::min(r.messages, capacity_));
      } else {
        slot_size_ = std::max(slot_size_, r.messages);
      }
    }
    most = std::max(most, slot_size_ * slots());
    records_.reserve(most);
    order_.reserve(most);
    for (std::size_t t = 0; t < rank_.size(); ++t) {
      if (rank_[t] + 1 == rank_.size()) last_thread_ = static_cast<std::uint32_t>(t + 1);
    }
    // Only the ranks are needed from here on.
    table_ = thread_table();
  }

  order_result run() {
    files_.assign(ranges_.size(), nullptr);
    bool ordered = false;  // range i is ordered already, into slot_
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
      if (too_big(ranges_[i])) {
        if (files_[i] == nullptr) distribute(i, {});
        order_big_thread(*files_[i], ranges_[i].messages);
      } else {
        if (!ordered) {
          order_range(i, take_slot(slot_, ranges_[i].messages), pool_, settings_.workers);
        }
        ordered = ahead_ > 0 && i + 1 < ranges_.size() && !too_big(ranges_[i + 1]);
        if (ordered) {
          deliver_ordering_next(i + 1);
        } else {
          deliver(slots_[slot_]);
        }
      }
      if (files_[i] != nullptr) work_.discard(*std::exchange(files_[i], nullptr));
    }
    return totals();
  }

 private:
  order_result totals() const { return {store_.size(), last_placed_.number}; }

  std::size_t slots() const { return ahead_ > 0 ? 2 : 1; }

  // A single thread with more messages than a range holds, sorted from runs.
  bool too_big(const rank_range& range) const {
    return range.rank_end - range.rank_first == 1 && range.messages > range_capacity_;
  }

  std::size_t range_of(std::uint32_t rank) const {
    auto after =
        std::upper_bound(ranges_.begin(), ranges_.end(), rank,
                         [](std::uint32_t r, const rank_range& g) { return r < g.rank_first; });
    return static_cast<std::size_t>(after - ranges_.begin()) - 1;
  }

  // One pass over the store, for the ranges from `first` on that have no work file yet: the
  // records of range `first` go to `held` (as many places as it has messages), or, when that
  // is empty, to a work file as those of the next ones do, in file order. The first pass
  // takes the first range alone when ranges are ordered ahead (take_first_range()): the
  // writer starts after a pass that writes nothing, and the next one writes the work files
  // while the writer writes.
  void distribute(std::size_t first, std::span<message_record> held) {
    if (first == 0 && ahead_ > 0 && !held.empty()) {
      take_first_range(held);
      return;
    }
    const std::size_t last = std::min(ranges_.size(), first + max_open_ranges);
    for (std::size_t i = held.empty() ? first : first + 1; i < last; ++i) {
      files_[i] = &work_.create();
    }
    std::size_t taken = 0;
    std::uint64_t number = 0;
    store_.for_each_batch(batch_records, [&](std::span<const message_record> batch) {
      check_interrupt();
      for (const message_record& r : batch) {
        ++number;
        std::size_t range = range_of(rank_[thread_slot(r, rank_.size())]);
        if (range == first && !held.empty()) {
          if (taken == held.size()) records_missing();  // more than the scan counted
          held[taken++] = r;
        } else if (range >= first && range < last) {
          files_[range]->write(&r, sizeof r);
        }
        if (first == 0) note_if_placed_last(last_placed_, r, number);
      }
    });
    if (taken != held.size()) records_missing();
    for (std::size_t i = first; i < last; ++i) {
      if (files_[i] != nullptr) files_[i]->park();
    }
  }

  // The message placed last is the newest of the last thread, the latest of equals. Of
  // candidates met in file order, each one at least as new as the one kept takes its place.
  struct placed_last {
    std::uint64_t number = 0;  // in file order, from 1; 0: none yet
    date_key date{};
  };
  void note_if_placed_last(placed_last& kept, const message_record& r, std::uint64_t number) const {
    if (r.thread() == last_thread_) keep_if_later(kept, {number, r.date});
  }
  static void keep_if_later(placed_last& kept, const placed_last& candidate) {
    if (candidate.number == 0) return;  // a stretch without the last thread
    if (kept.number == 0 || !date_before(candidate.date, kept.date)) kept = candidate;
  }

  // The first pass while ranges are ordered ahead, on every worker, since the writer waits
  // for it: each takes a stretch of the store and counts the first range's records in it, then
  // copies them to their places in `held`, after those of the stretches before.
  void take_first_range(std::span<message_record> held) {
    const std::uint32_t rank_end = ranges_.front().rank_end;
    auto in_first_range = [&](const message_record& r) {
      return rank_[thread_slot(r, rank_.size())] < rank_end;
    };
    struct found {
      std::uint64_t taken = 0;  // of the first range
      std::uint64_t place = 0;  // in `held` of the first of them
      placed_last last;
    };
    store_.share_for_reading();
    const std::vector<stretch> parts = stretches_of(store_, settings_.workers);
    const auto n = static_cast<unsigned>(parts.size());
    std::vector<found> in(n);
    pool_.run(n, [&](unsigned w) {
      // Counted apart and kept at the end: the workers' entries share cache lines.
      found f;
      for_each_in(store_, parts[w], [&](const message_record& r, std::uint64_t number) {
        if (in_first_range(r)) ++f.taken;
        note_if_placed_last(f.last, r, number);
      });
      in[w] = f;
    });
    std::uint64_t placed = 0;
    for (found& f : in) {
      f.place = placed;
      placed += f.taken;
      keep_if_later(last_placed_, f.last);
    }
    if (placed != held.size()) records_missing();
    pool_.run(n, [&](unsigned w) {
      std::uint64_t at = in[w].place;
      const std::uint64_t end = at + in[w].taken;
      for_each_in(store_, parts[w], [&](const message_record& r, std::uint64_t) {
        if (!in_first_range(r)) return;
        if (at == end) records_missing();  // the work file changed meanwhile
        held[at++] = r;
      });
      if (at != end) records_missing();
    });
  }

  // The first `messages` places of slot `slot` (at the start of the buffers, a slot as big as
  // the largest range each). Called by one thread at a time, while the other slot may be
  // delivered: their room is reserved, so growing them moves nothing of it.
  range_slot& take_slot(std::size_t slot, std::uint64_t messages) {
    const std::uint64_t from = slot * slot_size_;
    if (records_.size() < from + messages) {
      records_.resize(from + messages);
      order_.resize(from + messages);
    }
    slots_[slot] = {std::span(records_).subspan(from, messages),
                    std::span(order_).subspan(from, messages)};
    return slots_[slot];
  }

  // Range `i` into `into`, ordered there by `workers` workers of `pool`: read back from its
  // work file, or taken from the store by a pass that fills the next ranges' work files.
  void order_range(std::size_t i, const range_slot& into, worker_pool& pool, unsigned workers) {
    if (files_[i] != nullptr) {
      files_[i]->rewind();
      read_records(*files_[i], into.records.data(), into.records.size());
    } else {
      distribute(i, into.records);
    }
    const rank_range& range = ranges_[i];
    order_in_memory(into.records, rank_, range.rank_first, range.rank_end - range.rank_first,
                    into.order, pool, workers, progress_);
  }

  void deliver(const range_slot& slot) {
    deliver_(ordered_run{slot.records, slot.order, totals()});
  }

  // Delivers the range of slot_ while a thread of its own orders range `next` into the other
  // slot, which then holds the range to deliver next. Only that thread uses the work files
  // meanwhile; it also grows the buffers for that slot the first time, so that the writer
  // does not wait for their pages (the 4 GB file: 25 ms).
  void deliver_ordering_next(std::size_t next) {
    const std::size_t other = slot_ ^ 1;
    ahead_pool_.run(2, [&](unsigned worker) {
      if (worker == 0) {
        order_range(next, take_slot(other, ranges_[next].messages), orderers_, ahead_);
      } else {
        deliver(slots_[slot_]);
      }
    });
    slot_ = other;
  }

  // A thread with more messages than a range holds: sorted runs of `capacity_` messages,
  // merged until one merge takes them all, delivered a budget at a time.
  void order_big_thread(work_file& file, std::uint64_t messages) {
    run_merger merger(work_);
    const range_slot& held = take_slot(0, std::min<std::uint64_t>(messages, capacity_));
    file.rewind();
    for (std::uint64_t left = messages; left > 0;) {
      check_interrupt();
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, capacity_));
      read_records(file, held.records.data(), n);
      left -= n;
      std::stable_sort(held.records.begin(), held.records.begin() + n, message_date_before);
      work_file& run = work_.create();
      run.write(held.records.data(), n * sizeof(message_record));
      run.park();
      merger.add({&run, n});
    }
    const std::vector<sorted_run> runs = merger.last_runs();
    std::iota(held.order.begin(), held.order.end(), 0u);
    std::size_t count = 0;
    auto hand_on = [&] {
      deliver_(ordered_run{held.records.first(count), held.order.first(count), totals()});
      progress_.messages.fetch_add(count, std::memory_order_relaxed);
      count = 0;
      check_interrupt();
    };
    merge_runs(runs, [&](const message_record& r) {
      held.records[count++] = r;
      if (count == held.records.size()) hand_on();
    });
    if (count > 0) hand_on();
    for (const sorted_run& run : runs) work_.discard(*run.file);
  }

  record_store& store_;
  work_area& work_;
  worker_pool& pool_;
  phase_counters& progress_;
  const sort_settings& settings_;
  const std::function<void(const ordered_run&)>& deliver_;
  const unsigned ahead_;  // workers_ahead()
  thread_table table_;
  std::vector<std::uint32_t> rank_;
  std::uint64_t capacity_ = 0;        // messages that the budget holds
  std::uint64_t range_capacity_ = 0;  // messages that one range may hold
  std::vector<rank_range> ranges_;
  std::vector<work_file*> files_;  // of each range, from the pass that made it to its order
  std::uint32_t last_thread_ = 0;
  placed_last last_placed_;
  std::vector<message_record> records_;
  std::vector<std::uint32_t> order_;
  std::uint64_t slot_size_ = 0;
  std::array<range_slot, 2> slots_;
  std::size_t slot_ = 0;  // of the range to deliver next
  // The thread that orders the next range, and the pool that it sorts with, itself the last.
  worker_pool ahead_pool_{2};
  worker_pool orderers_{std::max(1u, ahead_)};
};

std::vector<std::uint32_t> identity_ranks(std::uint64_t threads) {
  std::vector<std::uint32_t> rank(threads);
  std::iota(rank.begin(), rank.end(), 0u);
  return rank;
}
}  // namespace

int year_rank(const date_key& d) {
  if (!is_digit(d[0]) || !is_digit(d[1])) return 0;
  int yy = (d[0] - '0') * 10 + (d[1] - '0');
  return yy >= 50 ? yy - 49 : yy + 51;
}

bool date_before(const date_key& a, const date_key& b) {
  int ya = year_rank(a), yb = year_rank(b);
  if (ya != yb) return ya < yb;
  // Equal ranks: either the same two-digit year or two odd ones, compared by their codes.
  return std::memcmp(a.data(), b.data(), a.size()) < 0;
}

bool sorts_before(const message_record& a, const message_record& b) {
  if (a.thread() != b.thread()) return a.thread() < b.thread();
  if (date_before(a.date, b.date)) return true;
  if (date_before(b.date, a.date)) return false;
  return a.offset < b.offset;
}

thread_table tabulate_threads(record_store& records, std::uint64_t threads, bool with_dates) {
  thread_table table = empty_table(threads, with_dates);
  records.for_each_batch(batch_records, [&](std::span<const message_record> batch) {
    check_interrupt();
    for (const message_record& r : batch) count_in(table, thread_slot(r, threads), r);
  });
  return table;
}

std::vector<std::uint32_t> rank_threads(const thread_table& table, thread_order order) {
  std::vector<std::uint32_t> rank = identity_ranks(table.messages.size());
  if (order == thread_order::first) return rank;
  const std::vector<date_key>& key = order == thread_order::oldest ? table.oldest : table.newest;
  assert(key.size() == rank.size());
  // `rank` holds thread indexes here; sorted by date, stable, so ties keep first appearance.
  std::stable_sort(rank.begin(), rank.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return date_before(key[a], key[b]); });
  std::vector<std::uint32_t> by_thread(rank.size());
  for (std::uint32_t r = 0; r < rank.size(); ++r) by_thread[rank[r]] = r;
  return by_thread;
}

order_result order_messages(record_store& records, std::uint64_t threads, work_area& work,
                            worker_pool& pool, phase_counters& progress,
                            const sort_settings& settings,
                            const std::function<void(const ordered_run&)>& deliver) {
  order_result result;
  if (records.size() == 0) return result;
  if (!ordered_in_ranges(records)) {
    std::span<message_record> held = records.in_memory();
    std::vector<std::uint32_t> rank =
        settings.order == thread_order::first
            ? identity_ranks(threads)
            : rank_threads(tabulate_threads(records, threads, true), settings.order);
    // Not cleared here: the placing brings its pages in on all its workers.
    std::unique_ptr<std::uint32_t[]> places(new std::uint32_t[held.size()]);
    const std::span<std::uint32_t> order(places.get(), held.size());
    order_in_memory(held, rank, 0, threads, order, pool, settings.workers, progress);
    rank = {};
    result.placed = order.size();
    result.last_placed = order.back() + std::uint64_t{1};
    deliver(ordered_run{held, order, result});
    return result;
  }
  return ranged_ordering(records, threads, work, pool, progress, settings, deliver).run();
}

unsigned workers_ordering_ahead(const record_store& records, const sort_settings& settings) {
  return ordered_in_ranges(records) ? workers_ahead(settings) : 0;
}

bool in_file_order(record_store& records, std::uint64_t threads, thread_order order) {
  std::vector<std::uint32_t> rank =
      order == thread_order::first ? identity_ranks(threads)
                                   : rank_threads(tabulate_threads(records, threads, true), order);
  bool ordered = true;
  bool any = false;
  message_record previous;
  records.for_each_batch(batch_records, [&](std::span<const message_record> batch) {
    check_interrupt();
    for (const message_record& r : batch) {
      if (any && ordered) {
        std::uint32_t was = rank[thread_slot(previous, rank.size())];
        std::uint32_t is = rank[thread_slot(r, rank.size())];
        ordered = was < is || (was == is && !date_before(r.date, previous.date));
      }
      previous = r;
      any = true;
    }
  });
  return ordered;
}

}  // namespace korvant
