#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/sort_progress.h"
#include "base/sort_settings.h"
#include "base/thread_order.h"
#include "index/record_store.h"
#include "index/records.h"
#include "platform/work_files.h"
#include "platform/worker_pool.h"

namespace korvant {

// Dates compare by year first: "50" to "99" stand for 1950 to 1999 and "00" to "49" for 2000
// to 2049, and a year that is not two digits comes before every two-digit year. Dates of
// equal rank compare by their character codes, year included.
int year_rank(const date_key& d);
bool date_before(const date_key& a, const date_key& b);

// The order of the new file: by thread, then by date, then by place in the file.
bool sorts_before(const message_record& a, const message_record& b);

// What the ordering keeps per thread: the number of its messages and, for the orders that
// need them, its oldest and newest date. Index t - 1 describes thread t.
struct thread_table {
  std::vector<std::uint64_t> messages;
  std::vector<date_key> oldest;  // empty unless dates were asked for
  std::vector<date_key> newest;
};

// One pass over `records` (thread numbers 1 to `threads`). Dates are gathered when
// `with_dates`.
thread_table tabulate_threads(record_store& records, std::uint64_t threads, bool with_dates);

// The place of each thread in the new file: rank[t - 1] = r means thread t comes r-th (from
// 0). `table` must hold the dates unless `order` is thread_order::first.
std::vector<std::uint32_t> rank_threads(const thread_table& table, thread_order order);

struct order_result {
  std::uint64_t placed = 0;
  // The file-order number (from 1) of the message placed last; 0 when there is none.
  std::uint64_t last_placed = 0;
};

// A stretch of the new order: records in any order, and the order in which they are written
// (indexes into `records`). Valid only while the callback that receives it runs.
struct ordered_run {
  std::span<const message_record> records;
  std::span<const std::uint32_t> order;
  order_result totals;  // the whole ordering's result, known before its first run
};

// The ordering: hands every message of `records` (in file order, thread numbers 1 to
// `threads`) to `deliver` once, in consecutive runs whose concatenation is settings.order's.
// Records held in memory are ordered there (their store's span is sorted in no way, only
// indexed) by settings.workers workers of `pool`, whose number never changes the order.
// Spilled ones are split into ranges of threads whose records and order (36 bytes a message,
// 4 more in a thread that all workers sort together) fit settings.memory_budget, each through
// a work file from `work`, and a thread too big for the budget is sorted in runs and merged.
// With workers enough, the next range is read back and ordered on a thread of its own while
// `deliver` takes the last one, two ranges within the budget; `deliver` should then leave
// workers_ordering_ahead() of settings.workers unused. Bumps progress.messages (placed) from
// its workers. Work files are gone when it returns. Throws file_error when a work file fails,
// interruption when a signal arrives, thread_start_error when the workers cannot be started.
order_result order_messages(record_store& records, std::uint64_t threads, work_area& work,
                            worker_pool& pool, phase_counters& progress,
                            const sort_settings& settings,
                            const std::function<void(const ordered_run&)>& deliver);

// The workers that order_messages() keeps busy on `records` while `deliver` runs, ordering a
// range ahead; 0 when it orders none ahead.
unsigned workers_ordering_ahead(const record_store& records, const sort_settings& settings);

// True when the new order would be the file order: no message would move.
bool in_file_order(record_store& records, std::uint64_t threads, thread_order order);

}  // namespace korvant
