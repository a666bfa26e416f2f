/*
 * Checks the record ordering by itself, then the whole sort built on it. The sort tests write
 * records to one work file, let sortmsgs fill a second one with order entries, and read those back
 * to compare with a reference order. Sequence numbers stand for file order, so they both settle
 * ties between equal keys and identify each message in the result.
 */
#include "order/sort_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvant {
namespace {

using testing::temp_dir;

// Copies exactly 12 characters, so the key must have at least that many. Start and offset are
// different multiples of seq (for seq 3, 30 and 300), so a mixed-up field shows in a comparison.
sort_record record(std::uint64_t thread, const std::string& key, std::uint64_t seq) {
  sort_record r;
  r.thread = thread;
  std::copy_n(key.begin(), 12, r.daterec.begin());
  r.seq = seq;
  r.start = seq * 10;
  r.offset = seq * 100;
  r.length = 100;
  return r;
}

struct order_case {
  std::uint64_t thread_a;
  const char* key_a;
  std::uint64_t thread_b;
  const char* key_b;
  bool a_first;
};

TEST(sorts_before, orders_by_thread_then_date_with_the_two_digit_year_rule) {
  const order_case cases[] = {
      {1, "910101000000", 2, "890101000000", true},  // thread first
      {1000, "910101000000", 999, "910101000000", false},
      {1, "991231235959", 1, "000101000000", true},   // 1999 before 2000
      {1, "490101000000", 1, "500101000000", false},  // 2049 after 1950
      {1, "  0101000000", 1, "500101000000", true},   // odd years first
      {1, "Ta0101000000", 1, "000101000000", true},
      {1, "910615090507", 1, "910615090508", true},
      {1, "91  15090507", 1, "910115090507", true},  // a blank sorts before digits
  };
  for (const order_case& c : cases) {
    // The first record gets the later sequence number, so where a_first is true the key must have
    // decided: file order alone would put b first.
    sort_record a = record(c.thread_a, c.key_a, 2), b = record(c.thread_b, c.key_b, 1);
    EXPECT_EQ(sorts_before(a, b), c.a_first) << c.key_a << " vs " << c.key_b;
    EXPECT_EQ(sorts_before(b, a), !c.a_first) << c.key_a << " vs " << c.key_b;
  }
}

TEST(sorts_before, equal_keys_keep_file_order) {
  // With thread and date equal, 4 goes before 9, and the reverse comparison must be false for the
  // ordering to be strict.
  sort_record a = record(3, "910101000000", 4), b = record(3, "910101000000", 9);
  EXPECT_TRUE(sorts_before(a, b));
  EXPECT_FALSE(sorts_before(b, a));
}

struct sorted {
  std::vector<order_entry> order;
  std::size_t work_files_left;
  std::string row8;
};

// The budget is in bytes, not records. The function returns the order read back, the number of
// work files still in the area and the text of row 8.
sorted sort_with_budget(const std::vector<sort_record>& records, std::size_t budget) {
  temp_dir dir;
  work_area area(dir.path());
  work_file& tp1 = area.create();
  work_file& tp2 = area.create();
  for (const sort_record& r : records) tp2.write(&r, sizeof r);
  console screen(console::mode::silent);
  progress_rows rows(screen);
  screen.scrinit();
  sorted result;
  EXPECT_EQ(sortmsgs(tp2, tp1, area, rows, records.size(), budget), records.size());
  // Counted while tp1 and tp2 still exist, so 2 means that the sort left no extra files behind.
  result.work_files_left = area.count();
  // Reading has to start at the first entry; the loop below ends at the first read that does not
  // fill a whole entry.
  tp1.rewind();
  order_entry e;
  while (tp1.read(&e, sizeof e) == sizeof e) result.order.push_back(e);
  result.row8 = screen.model().row_text(8);
  return result;
}

// Dates come from 5 years, 9 months and 3 days, and threads from 40 numbers, which makes 5400
// possible keys. Repeated keys are therefore likely, and the file-order rule gets exercised too.
// Sequence numbers run from 1 in file order.
std::vector<sort_record> random_records(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<sort_record> records;
  const char* years[] = {"99", "00", "01", "  ", "98"};
  for (std::size_t i = 1; i <= n; ++i) {
    std::string key = std::string(years[random() % 5]) + "0" + std::to_string(1 + random() % 9) +
                      "1" + std::to_string(random() % 3) + "000000";
    records.push_back(record(1 + random() % 40, key, i));
  }
  return records;
}

std::vector<std::uint64_t> seqs(const std::vector<order_entry>& order) {
  std::vector<std::uint64_t> s;
  for (const order_entry& e : order) s.push_back(e.seq);
  return s;
}

TEST(sortmsgs, places_every_message_in_key_order) {
  auto records = random_records(500, 1);
  sorted s = sort_with_budget(records, default_sort_budget);
  auto expected = records;
  std::stable_sort(expected.begin(), expected.end(), sorts_before);
  // Stops the test on a size mismatch, since the loop below indexes both vectors by the same i.
  ASSERT_EQ(s.order.size(), records.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(s.order[i].seq, expected[i].seq) << i;
    EXPECT_EQ(s.order[i].offset, expected[i].offset) << i;
  }
  EXPECT_EQ(s.work_files_left, 2u);
}

TEST(sortmsgs, a_small_budget_gives_the_same_order_through_run_files) {
  auto records = random_records(3000, 2);
  // The order under the default budget is the reference for the smaller ones: 7 records a run
  // gives 429 runs from 3000 records, and 1000 a run gives 3.
  auto in_memory = seqs(sort_with_budget(records, default_sort_budget).order);
  // 2 records a run makes 1500 runs, more than one merge takes: merges in rounds too.
  for (std::size_t budget :
       {2 * sizeof(sort_record), 7 * sizeof(sort_record), 1000 * sizeof(sort_record)}) {
    sorted s = sort_with_budget(records, budget);
    EXPECT_EQ(seqs(s.order), in_memory) << "budget " << budget;
    EXPECT_EQ(s.work_files_left, 2u) << "run files left behind, budget " << budget;
  }
}

TEST(sortmsgs, shows_the_last_placement_on_row_8) {
  // An empty input still goes through the whole sort: no entries come out, yet row 8 ends with the
  // closing text.
  sorted none = sort_with_budget({}, default_sort_budget);
  EXPECT_TRUE(none.order.empty());
  EXPECT_EQ(none.row8, "√Sorting messages");
  sorted one = sort_with_budget({record(1, "910101000000", 1)}, default_sort_budget);
  ASSERT_EQ(one.order.size(), 1u);
}

}  // namespace
}  // namespace korvant
