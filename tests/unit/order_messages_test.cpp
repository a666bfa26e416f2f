#include "order/order_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "support/temp_dir.h"

namespace korvant {
namespace {

using testing::temp_dir;

// Copies as many characters as the key holds without checking the length, so `text` must not be
// shorter. The dates here have 12 characters: yymmddhhmmss.
date_key key_of(const std::string& text) {
  date_key d{};
  std::copy_n(text.begin(), d.size(), d.begin());
  return d;
}

// The `index`-th message of a file (from 0); offsets keep file order.
message_record record(std::uint32_t thread, const std::string& date, std::uint64_t index) {
  message_record r;
  // order_of() undoes this: index 3 gets offset 1300, and (1300 - 1000) / 100 is 3 again. A change
  // of base or step here has to be made there too.
  r.offset = 1000 + index * 100;
  r.length = 100;
  r.thread_and_flag = thread;
  r.date = key_of(date);
  return r;
}

TEST(date_before, compares_years_by_the_two_digit_rule_then_by_codes) {
  const struct {
    const char* a;
    const char* b;
    bool a_first;
  } cases[] = {
      {"991231235959", "000101000000", true},   // 1999 before 2000
      {"490101000000", "500101000000", false},  // 2049 after 1950
      {"  0101000000", "500101000000", true},   // a year that is not two digits first
      {"Ta0101000000", "000101000000", true},
      {"9a0101000000", "000101000000", true},
      {"  0101000000", "Ta0101000000", true},  // odd years among themselves by their codes
      {"910615090507", "910615090508", true},
      {"91  15090507", "910115090507", true},  // a blank sorts before digits
      {"910615090507", "910615090507", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(date_before(key_of(c.a), key_of(c.b)), c.a_first) << c.a << " vs " << c.b;
    // Of two equal dates neither may come before the other, or sorting with this comparison would
    // have no strict order. The reverse is therefore expected only when a_first is false and the
    // two differ.
    bool equal = std::string(c.a) == c.b;
    EXPECT_EQ(date_before(key_of(c.b), key_of(c.a)), !c.a_first && !equal) << c.b << " vs " << c.a;
  }
}

// Thread 1 goes before thread 2 despite its later date and place, and 999 before 1000 because
// threads are compared as numbers, not as text. With thread and date equal the offset decides:
// 1400 before 1900.
TEST(sorts_before, orders_by_thread_then_date_then_place_in_the_file) {
  const struct {
    message_record a;
    message_record b;
    bool a_first;
  } cases[] = {
      {record(1, "910101000000", 2), record(2, "890101000000", 1), true},
      {record(1000, "910101000000", 1), record(999, "910101000000", 2), false},
      {record(3, "000101000000", 1), record(3, "991231235959", 2), false},
      {record(3, "910101000000", 4), record(3, "910101000000", 9), true},
      {record(3, "910101000000", 9), record(3, "910101000000", 4), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sorts_before(c.a, c.b), c.a_first)
        << c.a.thread() << "/" << std::string(c.a.date.data(), 12) << "/" << c.a.offset << " vs "
        << c.b.thread() << "/" << std::string(c.b.date.data(), 12) << "/" << c.b.offset;
  }
}

// What one call of order_messages delivered and left behind, gathered by order_of().
struct ordering {
  std::vector<std::uint64_t> order;  // file-order indexes, in the order delivered
  order_result result;
  std::size_t runs = 0;
  std::size_t work_files_left = 0;
  std::uint64_t placed_counter = 0;
};

// Orders `records` (file order) from a store that holds `store_budget` bytes, with `options`.
ordering order_of(const std::vector<message_record>& records, std::uint64_t threads,
                  std::size_t store_budget, const sort_settings& options) {
  temp_dir dir;
  work_area area(dir.path());
  record_store store(area, store_budget);
  store.append(records);
  phase_counters progress;
  worker_pool pool(options.workers);
  ordering o;
  o.result =
      order_messages(store, threads, area, pool, progress, options, [&](const ordered_run& run) {
        EXPECT_EQ(run.records.size(), run.order.size());
        // The totals already cover the whole file at every run, the first included, not only what
        // has been delivered so far.
        EXPECT_EQ(run.totals.placed, records.size());
        ++o.runs;
        // run.order holds positions within this run's records, so the place in the file has to be
        // worked back from the offset.
        for (std::uint32_t i : run.order) o.order.push_back((run.records[i].offset - 1000) / 100);
      });
  // A store that spilled may still hold work files in this same area. It is cleared first, so that
  // the count shows what the ordering itself left behind.
  store.clear();
  o.work_files_left = area.count();
  o.placed_counter = progress.messages.load();
  return o;
}

// The order the rules ask for, the slow way: each thread's key from all its dates, threads
// by key (ties by number), messages by date (ties by place).
std::vector<std::uint64_t> expected_order(const std::vector<message_record>& records,
                                          thread_order order) {
  std::map<std::uint32_t, date_key> key;
  for (const message_record& r : records) {
    // emplace keeps the first date seen, and the lines below only move it to an older or a newer
    // one. A thread with 910101 and 920101 ends with 910101 under oldest and 920101 under newest.
    auto [at, is_new] = key.emplace(r.thread(), r.date);
    if (order == thread_order::oldest && date_before(r.date, at->second)) at->second = r.date;
    if (order == thread_order::newest && date_before(at->second, r.date)) at->second = r.date;
  }
  std::vector<std::uint64_t> indexes(records.size());
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = i;
  // The indexes start in file order and the sort is stable, so messages of one thread with equal
  // dates keep their places without a comparison of offsets.
  std::stable_sort(indexes.begin(), indexes.end(), [&](std::uint64_t a, std::uint64_t b) {
    const message_record &ra = records[a], &rb = records[b];
    if (ra.thread() != rb.thread()) {
      if (order == thread_order::first) return ra.thread() < rb.thread();
      const date_key &ka = key[ra.thread()], &kb = key[rb.thread()];
      if (date_before(ka, kb) || date_before(kb, ka)) return date_before(ka, kb);
      // Threads with equal keys are told apart by number, which keeps the messages of each
      // together.
      return ra.thread() < rb.thread();
    }
    return date_before(ra.date, rb.date);
  });
  return indexes;
}

// Messages of `threads` threads, numbered by first appearance, with dates that often repeat
// and years on both sides of 2000, some not digits at all.
std::vector<message_record> random_records(std::size_t n, std::uint32_t threads, unsigned seed) {
  std::mt19937 random(seed);
  const char* years[] = {"99", "00", "01", "  ", "98", "49", "50"};
  std::vector<message_record> records;
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t t = 1 + random() % threads;
    // With nothing seen yet, a drawn 5 becomes 1; with threads 1 to 3 seen it becomes 4. No number
    // is skipped, so threads_of() can take the largest as the count.
    if (t > seen + 1) t = seen + 1;  // first appearances in order
    seen = std::max(seen, t);
    // A year, a month of 01 to 09, a day of 10 to 12 and midnight make 12 characters. There are
    // only 7 * 9 * 3 = 189 such dates, so 2000 records must contain ties.
    std::string date = std::string(years[random() % std::size(years)]) + "0" +
                       std::to_string(1 + random() % 9) + "1" + std::to_string(random() % 3) +
                       "000000";
    records.push_back(record(t, date, i));
  }
  return records;
}

// Many short threads (about ten messages each) and, among them, two of over 200 messages.
std::vector<message_record> short_and_long_threads() {
  std::vector<message_record> records = random_records(3000, 300, 4);
  for (std::size_t i = 0; i < 420; ++i) {
    records.push_back(record(i % 2 == 0 ? 50 : 150, i % 3 == 0 ? "990101000000" : "000101000000",
                             records.size()));
  }
  return records;
}

// The largest number is also the number of threads, because they are numbered from 1 without gaps;
// no records give 0.
std::uint32_t threads_of(const std::vector<message_record>& records) {
  std::uint32_t n = 0;
  for (const message_record& r : records) n = std::max(n, r.thread());
  return n;
}

TEST(order_messages, threads_by_first_appearance_oldest_or_newest_message) {
  // Thread 1 runs from 1991 to 1992, thread 2 holds the oldest message (1990) and thread 3
  // the newest (1993); thread 4 ties with thread 1 on both ends.
  std::vector<message_record> records = {
      record(1, "910101000000", 0), record(2, "910601000000", 1), record(1, "920101000000", 2),
      record(3, "911201000000", 3), record(2, "900101000000", 4), record(3, "930101000000", 5),
      record(4, "920101000000", 6), record(4, "910101000000", 7),
  };
  // Thread 2 leads under oldest with 900101 and under newest with 910601. Threads 1 and 4 follow,
  // tied and so by number, then thread 3. Both orders therefore expect the same list.
  const struct {
    thread_order order;
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {thread_order::first, {0, 2, 4, 1, 3, 5, 7, 6}},
      {thread_order::oldest, {4, 1, 0, 2, 7, 6, 3, 5}},
      {thread_order::newest, {4, 1, 0, 2, 7, 6, 3, 5}},
  };
  for (const auto& c : cases) {
    // The second budget holds three of the eight records, so the same order has to come out when
    // the store spills.
    for (std::size_t budget : {std::size_t{1} << 20, 3 * sizeof(message_record)}) {
      sort_settings options;
      options.order = c.order;
      options.memory_budget = budget;
      ordering o = order_of(records, 4, budget, options);
      EXPECT_EQ(o.order, c.expected) << int(c.order) << " budget " << budget;
      EXPECT_EQ(o.order, expected_order(records, c.order)) << int(c.order);
      // last_placed counts from 1: when index 5 is delivered last, it is 6.
      EXPECT_EQ(o.result.last_placed, c.expected.back() + 1) << int(c.order);
      EXPECT_EQ(o.result.placed, records.size());
    }
  }
}

TEST(order_messages, the_newest_order_differs_from_the_oldest) {
  // Thread 1 starts first and ends last; thread 2 lies wholly inside it.
  std::vector<message_record> records = {record(1, "900101000000", 0), record(2, "910101000000", 1),
                                         record(2, "910201000000", 2),
                                         record(1, "950101000000", 3)};
  // The oldest dates are 900101 and 910101, so thread 1 leads; the newest are 950101 and 910201,
  // so thread 2 does.
  sort_settings options;
  options.order = thread_order::oldest;
  EXPECT_EQ(order_of(records, 2, 1 << 20, options).order, (std::vector<std::uint64_t>{0, 3, 1, 2}));
  options.order = thread_order::newest;
  EXPECT_EQ(order_of(records, 2, 1 << 20, options).order, (std::vector<std::uint64_t>{1, 2, 0, 3}));
}

TEST(order_messages, every_budget_and_worker_count_gives_the_same_order) {
  const std::vector<message_record> even = random_records(2000, 60, 1);
  const std::vector<message_record> mixed = short_and_long_threads();
  const std::vector<message_record> many = random_records(160000, 1600, 6);
  // The thread that comes last has its newest date twice, a quarter of the file and the end
  // of it apart: the message placed last is the later one.
  std::vector<message_record> tied_last = random_records(40000, 400, 7);
  for (std::size_t at : {std::size_t{10000}, tied_last.size()}) {
    tied_last.insert(tied_last.begin() + static_cast<std::ptrdiff_t>(at),
                     record(401, "491231235959", 0));
  }
  for (std::size_t i = 0; i < tied_last.size(); ++i) tied_last[i].offset = 1000 + 100 * i;
  const struct {
    const char* what;
    const std::vector<message_record>& records;
    std::size_t store_budget;  // bytes of records held before the store spills
    std::size_t order_budget;  // bytes for records and their order at once
  } cases[] = {
      {"all in memory", even, 1 << 20, 1 << 20},
      {"spilled, a few ranges", even, 1000 * sizeof(message_record), 1000 * 36},
      {"more ranges than one pass takes", even, 10 * sizeof(message_record), 20 * 36},
      {"threads bigger than the budget", even, 10 * sizeof(message_record), 7 * 36},
      // About a hundred ranges of a few threads each, ordered one ahead of the other, and
      // between them threads that do not fit, across the passes over the store.
      {"short threads beside long ones", mixed, 10 * sizeof(message_record), 60 * 36},
      // Ranges of 50,000 messages, placed by thread in parts, on the workers of the writer's
      // side and on those that order ahead.
      {"spilled, ranges placed in parts", many, 1000 * sizeof(message_record), 100000 * 36},
      {"the last thread's newest date twice", tied_last, 1000 * sizeof(message_record), 10000 * 36},
  };
  for (thread_order order : {thread_order::first, thread_order::oldest, thread_order::newest}) {
    for (const auto& c : cases) {
      const std::vector<message_record>& records = c.records;
      const std::uint32_t threads = threads_of(records);
      std::vector<std::uint64_t> expected = expected_order(records, order);
      for (unsigned workers : {1u, 3u, 8u}) {
        sort_settings options;
        options.workers = workers;
        options.memory_budget = c.order_budget;
        options.order = order;
        ordering o = order_of(records, threads, c.store_budget, options);
        std::string label = std::string(c.what) + ", order " + std::to_string(int(order)) +
                            ", workers " + std::to_string(workers);
        ASSERT_EQ(o.order, expected) << label;
        EXPECT_EQ(o.result.placed, records.size()) << label;
        EXPECT_EQ(o.result.last_placed, expected.back() + 1) << label;
        EXPECT_EQ(o.placed_counter, records.size()) << label;
        EXPECT_EQ(o.work_files_left, 0u) << "work files left behind: " << label;
      }
    }
  }
}

TEST(order_messages, one_thread_bigger_than_the_budget_is_merged_from_runs) {
  // 1000 messages of one thread in runs of 5: 200 runs, more than one merge takes.
  std::vector<message_record> records = random_records(1000, 1, 2);
  sort_settings options;
  // At 36 bytes a message this is room for 5, so 1000 messages come in 1000 / 5 = 200 runs, the
  // number expected below.
  options.memory_budget = 5 * 36;
  for (unsigned workers : {1u, 4u}) {
    options.workers = workers;
    ordering o = order_of(records, 1, 10 * sizeof(message_record), options);
    EXPECT_EQ(o.order, expected_order(records, thread_order::first)) << workers;
    EXPECT_EQ(o.runs, 200u) << "delivered a budget at a time";
    EXPECT_EQ(o.work_files_left, 0u);
  }
}

TEST(order_messages, long_threads_in_memory_are_sorted_by_all_workers) {
  // Threads of 20,000 and 30,000 messages beside short ones: too long to sort on gathered
  // dates, so their parts are sorted apart and merged.
  std::vector<message_record> records = random_records(60000, 3, 3);
  // Adds threads 4 to 503 with ten messages each, all of one date, so that only the place in the
  // file orders them.
  for (std::size_t i = 0; i < 5000; ++i)
    records.push_back(record(4 + i % 500, "910101000000", 60000 + i));
  std::vector<std::uint64_t> expected = expected_order(records, thread_order::first);
  for (unsigned workers : {1u, 2u, 3u, 8u}) {
    sort_settings options;
    options.workers = workers;
    EXPECT_EQ(order_of(records, threads_of(records), 1 << 30, options).order, expected) << workers;
  }
}

TEST(order_messages, no_messages_deliver_nothing) {
  ordering o = order_of({}, 0, 1 << 20, sort_settings());
  EXPECT_EQ(o.runs, 0u);
  EXPECT_EQ(o.result.placed, 0u);
  // Places count from 1, so 0 means that nothing was placed.
  EXPECT_EQ(o.result.last_placed, 0u);
}

// Records come back from work files that another program may have changed: a thread number
// outside the file's threads must stop the run as records missing, never index a table.
TEST(order_messages, a_record_of_no_known_thread_counts_as_records_missing) {
  const struct {
    const char* what;
    std::uint32_t bad_thread;
    std::size_t store_budget;
    std::size_t messages;
    unsigned workers;
  } cases[] = {
      {"thread 0 in memory", 0, 1 << 20, 200, 1},
      {"thread 0 spilled", 0, 0, 200, 1},
      {"a thread past the last, in memory", 4, 1 << 20, 200, 1},
      {"a thread past the last, spilled", 4000000, 0, 200, 1},
      // Placed by thread in six parts: the failure comes from a worker, not the caller.
      {"thread 0 in memory, placed in parts", 0, 1 << 23, 100000, 8},
      // Spilled and counted in eight stretches: the failure comes from a pool thread.
      {"thread 0 spilled, counted in stretches", 0, 0, 100000, 8},
      {"a thread past the last, spilled, counted in stretches", 4, 0, 100000, 8},
  };
  for (const auto& c : cases) {
    std::vector<message_record> records = random_records(c.messages, 3, 5);
    records[c.messages * 3 / 4].thread_and_flag = c.bad_thread;
    for (thread_order order : {thread_order::first, thread_order::oldest}) {
      sort_settings options;
      options.workers = c.workers;
      options.order = order;
      options.memory_budget = c.store_budget == 0 ? 4096 : options.memory_budget;
      try {
        order_of(records, 3, c.store_budget, options);
        ADD_FAILURE() << c.what << ": no failure";
      } catch (const file_error& e) {
        EXPECT_EQ(e.operation(), file_operation::read) << c.what;
        EXPECT_EQ(e.path(), "") << c.what;
        EXPECT_EQ(e.error(), 0) << c.what;
      }
    }
  }
}

// The answer depends on the order asked for. In the last case a thread of 1990 and 1993 stands
// before one of 1991: right by first appearance, but by newest message 1991 goes first, so sorting
// would move messages.
TEST(in_file_order, tells_whether_sorting_would_move_a_message) {
  const struct {
    const char* what;
    std::vector<message_record> records;
    thread_order order;
    bool in_order;
  } cases[] = {
      {"none", {}, thread_order::first, true},
      {"threads together, dates ascending",
       {record(1, "910101000000", 0), record(1, "910101000000", 1), record(2, "900101000000", 2)},
       thread_order::first,
       true},
      {"a thread comes back",
       {record(1, "910101000000", 0), record(2, "910101000000", 1), record(1, "920101000000", 2)},
       thread_order::first,
       false},
      {"a date goes back",
       {record(1, "920101000000", 0), record(1, "910101000000", 1)},
       thread_order::first,
       false},
      {"2000 after 1999",
       {record(1, "991231000000", 0), record(1, "000101000000", 1)},
       thread_order::first,
       true},
      {"an older thread second",
       {record(1, "910101000000", 0), record(2, "900101000000", 1)},
       thread_order::oldest,
       false},
      {"threads by their newest",
       {record(1, "900101000000", 0), record(1, "930101000000", 1), record(2, "910101000000", 2)},
       thread_order::newest,
       false},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    work_area area(dir.path());
    // One byte cannot hold a record, so the second round has to give the same answer from a store
    // that spilled.
    for (std::size_t budget : {std::size_t{1} << 20, std::size_t{1}}) {
      record_store store(area, budget);
      store.append(c.records);
      EXPECT_EQ(in_file_order(store, threads_of(c.records), c.order), c.in_order)
          << c.what << ", budget " << budget;
      store.clear();
    }
  }
}

}  // namespace
}  // namespace korvant
