#include "order/sort_messages.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <vector>

#include "platform/run_abort.h"
#include "platform/signals.h"

namespace korvant {

namespace {
// Runs merged at once; each needs a read buffer while it is merged.
constexpr std::size_t max_fan_in = 64;

// 0 for a year that is not two digits, 1 to 50 for 1950 to 1999, 51 to 100 for 2000 to 2049.
int year_rank(const date_key& d) {
  if (!is_digit(d[0]) || !is_digit(d[1])) return 0;
  int yy = (d[0] - '0') * 10 + (d[1] - '0');
  return yy >= 50 ? yy - 49 : yy + 51;
}

void read_records(work_file& file, sort_record* out, std::size_t count) {
  if (file.read(out, count * sizeof(sort_record)) != count * sizeof(sort_record)) {
    throw program_aborted("Unable to read temporary work file (records missing).\n");
  }
}

// Hands the records to the order list in their final order and shows each placement.
class order_list_writer {
 public:
  order_list_writer(work_file& tp1, progress_rows& rows) : tp1_(tp1), rows_(rows) {}

  void place(const sort_record& r) {
    order_entry e;
    e.seq = r.seq;
    e.start = r.start;
    e.offset = r.offset;
    e.length = r.length;
    e.lone_lf = r.lone_lf;
    tp1_.write(&e, sizeof e);
    rows_.message_placed(r.seq, ++placed_);
  }
  std::uint64_t placed() const { return placed_; }

 private:
  work_file& tp1_;
  progress_rows& rows_;
  std::uint64_t placed_ = 0;
};

// One sorted run being merged: its next record and how many are left.
struct run_cursor {
  work_file* file;
  std::uint64_t left;
  sort_record next;
};

// Merges `runs` (each with its record count) record by record into `sink`.
template <typename Sink>
void merge_runs(std::vector<std::pair<work_file*, std::uint64_t>> runs, Sink&& sink) {
  std::vector<run_cursor> cursors;
  for (auto [file, count] : runs) {
    file->rewind();
    run_cursor c{file, count, {}};
    read_records(*file, &c.next, 1);
    --c.left;
    cursors.push_back(c);
  }
  auto later = [&](std::size_t a, std::size_t b) {
    return sorts_before(cursors[b].next, cursors[a].next);
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> heap(later);
  for (std::size_t i = 0; i < cursors.size(); ++i) heap.push(i);
  while (!heap.empty()) {
    check_interrupt();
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
}  // namespace

bool sorts_before(const sort_record& a, const sort_record& b) {
  if (a.thread != b.thread) return a.thread < b.thread;
  int ya = year_rank(a.daterec), yb = year_rank(b.daterec);
  if (ya != yb) return ya < yb;
  // Equal ranks: either the same two-digit year or two odd ones, compared by their codes.
  if (int c = std::memcmp(a.daterec.data(), b.daterec.data(), a.daterec.size()); c != 0) {
    return c < 0;
  }
  return a.seq < b.seq;
}

std::uint64_t sortmsgs(work_file& tp2, work_file& tp1, work_area& area, progress_rows& rows,
                       std::uint64_t incount, std::size_t budget) {
  rows.sort_started();
  order_list_writer order(tp1, rows);
  tp2.rewind();
  const std::uint64_t per_run = std::max<std::size_t>(2, budget / sizeof(sort_record));

  std::vector<std::pair<work_file*, std::uint64_t>> runs;
  {
    std::vector<sort_record> chunk;
    std::uint64_t left = incount;
    while (left > 0) {
      check_interrupt();
      chunk.resize(std::min(left, per_run));
      read_records(tp2, chunk.data(), chunk.size());
      left -= chunk.size();
      std::sort(chunk.begin(), chunk.end(), sorts_before);
      if (runs.empty() && left == 0) {
        // Everything fitted in memory: no run files at all.
        for (const sort_record& r : chunk) order.place(r);
        break;
      }
      work_file& run = area.create();
      run.write(chunk.data(), chunk.size() * sizeof(sort_record));
      run.park();
      runs.emplace_back(&run, chunk.size());
    }
  }

  // Merge in rounds until one merge can take every run.
  while (runs.size() > max_fan_in) {
    std::vector<std::pair<work_file*, std::uint64_t>> merged;
    for (std::size_t first = 0; first < runs.size(); first += max_fan_in) {
      std::size_t last = std::min(runs.size(), first + max_fan_in);
      work_file& out = area.create();
      std::uint64_t count = 0;
      std::vector<std::pair<work_file*, std::uint64_t>> group(runs.begin() + first,
                                                              runs.begin() + last);
      merge_runs(group, [&](const sort_record& r) {
        out.write(&r, sizeof r);
        ++count;
      });
      out.park();
      for (auto& [file, n] : group) area.discard(*file);
      merged.emplace_back(&out, count);
    }
    runs.swap(merged);
  }
  if (!runs.empty()) {
    merge_runs(runs, [&](const sort_record& r) { order.place(r); });
    for (auto& [file, n] : runs) area.discard(*file);
  }
  rows.sort_done();
  return order.placed();
}

}  // namespace korvant
