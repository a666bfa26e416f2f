/*
 * Drives a record_store through appends, a spill into its one work file, reads and a clear, and
 * checks that the records come back complete and in order. Appended records carry values computed
 * from their position, so a lost, repeated or moved record shows up in the comparison. The usual
 * path is numbered() into append(), then read_all() and expect_numbered(). Each test builds its
 * own temp_dir, work_area and store, in that order, because the store is built on the area and the
 * area on the directory.
 */
#include "index/record_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "platform/memory_pages.h"
#include "support/temp_dir.h"
#include "support/test_system.h"

namespace korvant {
namespace {

using testing::temp_dir;

// The low part runs from 1 to 7 and odd records also carry the flag, so the pattern repeats only
// after 14 records. Record 9 gives 9 % 7 + 1 = 3 with the flag set.
std::uint32_t thread_and_flag_of(std::uint64_t i) {
  return static_cast<std::uint32_t>(i % 7 + 1) | (i % 2 ? message_record::lone_lf_bit : 0);
}

// Records that tell by their fields where they stand: record i has offset i.
std::vector<message_record> numbered(std::uint64_t from, std::size_t n) {
  std::vector<message_record> records(n);
  for (std::size_t i = 0; i < n; ++i) {
    records[i].offset = from + i;
    records[i].length = 3 * (from + i);
    records[i].thread_and_flag = thread_and_flag_of(from + i);
    records[i].date.fill(static_cast<char>('0' + (from + i) % 10));
  }
  return records;
}

struct read_back {
  std::vector<message_record> records;
  std::vector<std::size_t> batches;
};

read_back read_all(record_store& store, std::size_t batch_records) {
  read_back r;
  // The records are copied out inside the callback, so the result does not depend on a batch
  // staying valid after the callback returns.
  store.for_each_batch(batch_records, [&](std::span<const message_record> batch) {
    r.batches.push_back(batch.size());
    r.records.insert(r.records.end(), batch.begin(), batch.end());
  });
  return r;
}

// The descriptors of the files open in `dir`: work files have no name to find them by.
void expect_numbered(const std::vector<message_record>& records, std::size_t n) {
  // The size is settled first because the loop indexes by n. A failed ASSERT leaves only this
  // helper: the calling test goes on with its next statement.
  ASSERT_EQ(records.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(records[i].offset, i) << i;
    ASSERT_EQ(records[i].length, 3 * i) << i;
    ASSERT_EQ(records[i].thread_and_flag, thread_and_flag_of(i)) << i;
    // numbered() fills the whole date with one digit, so a single character is enough to tell the
    // record.
    ASSERT_EQ(records[i].date[11], static_cast<char>('0' + i % 10)) << i;
  }
}

struct budget_case {
  const char* what;
  std::size_t budget;                // bytes
  std::vector<std::size_t> appends;  // records per append
  bool spilled;
};

const budget_case budget_cases[] = {
    {"nothing appended", 0, {}, false},
    {"empty appends", 0, {0, 0}, false},
    {"exactly the budget stays in memory", 10 * sizeof(message_record), {4, 6}, false},
    {"a part of a record over budget does not count",
     10 * sizeof(message_record) + 31,
     {10},
     false},
    {"one record past the budget spills", 10 * sizeof(message_record), {4, 6, 1}, true},
    {"a first append larger than the budget", 10 * sizeof(message_record), {25}, true},
    {"a zero budget spills the first record", 0, {1, 5}, true},
    {"many small appends after the spill",
     3 * sizeof(message_record),
     {2, 2, 1, 1, 1, 7, 0, 9},
     true},
};

TEST(record_store, keeps_records_in_memory_up_to_the_budget_then_in_one_work_file) {
  for (const budget_case& c : budget_cases) {
    temp_dir dir;
    work_area area(dir.path());
    record_store store(area, c.budget);
    std::size_t total = 0;
    for (std::size_t n : c.appends) {
      // Starting at the running total keeps the numbering unbroken across appends, so the whole
      // store can be checked as one sequence from 0.
      store.append(numbered(total, n));
      total += n;
    }
    EXPECT_EQ(store.size(), total) << c.what;
    EXPECT_EQ(store.spilled(), c.spilled) << c.what;
    // However many appends follow the spill, they share one work file; without a spill none is
    // created.
    EXPECT_EQ(area.count(), c.spilled ? 1u : 0u) << c.what;
    if (!c.spilled) expect_numbered({store.in_memory().begin(), store.in_memory().end()}, total);
    read_back r = read_all(store, 4);
    expect_numbered(r.records, total);
    for (std::size_t i = 0; i < r.batches.size(); ++i) {
      // Only the last batch may be short: 25 records come as six batches of 4 and then 25 - 4 * 6
      // = 1. For an empty store the loop accepts no batch or a single empty one.
      EXPECT_EQ(r.batches[i], i + 1 < r.batches.size() ? 4u : total - 4 * i) << c.what;
    }
  }
}

TEST(record_store, in_memory_records_may_be_changed_in_place) {
  temp_dir dir;
  work_area area(dir.path());
  record_store store(area, 1 << 20);
  store.append(numbered(0, 5));
  store.in_memory()[2].length = 99;
  EXPECT_EQ(read_all(store, 10).records[2].length, 99u);
}

TEST(record_store, the_room_after_the_records_takes_the_next_ones_and_faulting_it_in_changes_none) {
  temp_dir dir;
  work_area area(dir.path());
  constexpr std::size_t budget_records = 100000;  // 3.2 MB: many whole pages
  constexpr std::size_t reserved = budget_records * sizeof(message_record);
  record_store store(area, reserved);
  EXPECT_TRUE(store.room_after(1 << 20).empty()) << "nothing reserved before the first append";
  // Records over several whole pages, so that faulting in their pages could change them.
  constexpr std::size_t held = 1000;
  store.append(numbered(0, held));
  // The request is far larger than the reservation, so the answer is cut to what is left:
  // 3,200,000 - 1000 * 32 = 3,168,000 bytes. The smaller request below gets just the 40 bytes it
  // asks for.
  const std::span<std::byte> room = store.room_after(std::size_t{1} << 30);
  EXPECT_EQ(room.size(), reserved - held * sizeof(message_record));
  EXPECT_EQ(store.room_after(40).size(), 40u);
  EXPECT_EQ(static_cast<void*>(room.data()), static_cast<void*>(store.in_memory().data() + held));
  // 99,000 more records fill the reservation to the last byte and still fit; one more does not.
  EXPECT_TRUE(store.appends_in_place(budget_records - held));
  EXPECT_FALSE(store.appends_in_place(budget_records - held + 1)) << "that append spills";
  // Every page of the records and of their room, those with records in them included.
  void* all = store.in_memory().data();
  const std::optional<testing::page_residency> before = testing::resident_pages(all, reserved);
  const bool faulted = fault_in_for_writing(all, reserved);
  const std::optional<testing::page_residency> after = testing::resident_pages(all, reserved);
  // The page counts prove something only if the system reports them, the faulting succeeded and
  // some page was not resident beforehand. The records are compared below in either case.
  if (faulted && before && after && before->resident < before->pages) {
    EXPECT_EQ(after->resident, after->pages) << "pages left out";
  }
  expect_numbered({store.in_memory().begin(), store.in_memory().end()}, held);
  store.append(numbered(held, 2));
  expect_numbered({store.in_memory().begin(), store.in_memory().end()}, held + 2);
  // With 1002 records held, another 100,000 exceed the budget. The read below then covers both the
  // records that were in memory before the spill and those that caused it.
  store.append(numbered(held + 2, budget_records));
  ASSERT_TRUE(store.spilled());
  EXPECT_TRUE(store.room_after(1 << 20).empty());
  expect_numbered(read_all(store, 4096).records, budget_records + held + 2);
}

TEST(record_store, spilled_records_read_back_more_than_once_and_after_more_appends) {
  temp_dir dir;
  work_area area(dir.path());
  record_store store(area, 2 * sizeof(message_record));
  store.append(numbered(0, 5));
  expect_numbered(read_all(store, 3).records, 5);
  expect_numbered(read_all(store, 100).records, 5);
  // Appending after complete reads must continue at the end of the records, wherever the last read
  // stopped, and the next read must begin at record 0 again.
  store.append(numbered(5, 4));
  expect_numbered(read_all(store, 2).records, 9);
  EXPECT_EQ(area.count(), 1u);
}

TEST(record_store, clear_gives_back_the_work_file_and_starts_over) {
  temp_dir dir;
  work_area area(dir.path());
  record_store store(area, 2 * sizeof(message_record));
  store.append(numbered(0, 5));
  ASSERT_TRUE(store.spilled());
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(store.spilled());
  EXPECT_EQ(area.count(), 0u);
  // The area's count alone would not show a descriptor left open, so the open files are looked up
  // too, where the system can list them.
  if (auto fds = testing::descriptors_of_files_in(dir.path())) {
    EXPECT_TRUE(fds->empty());
  }
  // Two records are exactly the budget, so staying in memory shows that clear() restored all of
  // it.
  store.append(numbered(0, 2));
  EXPECT_FALSE(store.spilled());
  expect_numbered(read_all(store, 10).records, 2);
}

TEST(record_store, a_work_file_cut_short_aborts_the_read) {
  const struct {
    const char* what;
    void (*read)(record_store&);
  } cases[] = {
      {"read in file order", [](record_store& store) { read_all(store, 4); }},
      {"a stretch read at its place",
       [](record_store& store) {
         std::vector<message_record> buffer;
         store.for_each_batch_in(2, 6, 2, buffer, [](std::span<const message_record>) {});
       }},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    work_area area(dir.path());
    record_store store(area, 0);
    store.append(numbered(0, 10));
    store.share_for_reading();  // flushed to the file
    std::optional<std::vector<int>> fds = testing::descriptors_of_files_in(dir.path());
    if (!fds) GTEST_SKIP() << "finds the work file's descriptor through /proc, which Windows lacks";
    ASSERT_EQ(fds->size(), 1u);
    // The cut falls 3 bytes into record 5, at byte 163. Both reads reach past it: the first wants
    // records 0 to 9, the second 2 to 7.
    testing::truncate_file(fds->front(), 5 * sizeof(message_record) + 3);
    try {
      c.read(store);
      // A non-fatal failure, so that the other way of reading is still tried.
      ADD_FAILURE() << c.what << ": no abort";
    } catch (const file_error& e) {
      // The work file holds fewer bytes than were written to it.
      EXPECT_EQ(e.operation(), file_operation::read) << c.what;
      EXPECT_EQ(e.path(), "") << c.what;
      // Running into the end of a file is not a failed system call, so there is no error code to
      // report.
      EXPECT_EQ(e.error(), 0) << c.what;
    }
  }
}

// A stretch [first, first + count) read back in batches, from memory or from the work file,
// with the last appends still in its write buffer until share_for_reading().
TEST(record_store, a_stretch_reads_back_from_where_it_starts) {
  const struct {
    const char* what;
    std::size_t budget;
    std::uint64_t first;
    // first + count may reach the store's size of 20 but not pass it here; a count of 0 at 20 must
    // produce no callback.
    std::uint64_t count;
    std::size_t batch;
    std::vector<std::size_t> batches;
  } cases[] = {
      {"in memory, a middle stretch", 1 << 20, 3, 7, 3, {3, 3, 1}},
      {"spilled, the first record", 0, 0, 1, 4, {1}},
      {"spilled, up to the last record", 0, 11, 9, 4, {4, 4, 1}},
      {"spilled, one batch exactly", 0, 4, 8, 8, {8}},
      {"spilled, nothing", 0, 20, 0, 4, {}},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    work_area area(dir.path());
    record_store store(area, c.budget);
    store.append(numbered(0, 15));
    // The stretch from 11 to 19 crosses from the first append into this one, so it comes back
    // whole only if share_for_reading() has written out the buffered records.
    store.append(numbered(15, 5));  // buffered, not yet in the file
    store.share_for_reading();
    std::vector<message_record> buffer, got;
    std::vector<std::size_t> batches;
    store.for_each_batch_in(c.first, c.count, c.batch, buffer,
                            [&](std::span<const message_record> batch) {
                              batches.push_back(batch.size());
                              got.insert(got.end(), batch.begin(), batch.end());
                            });
    EXPECT_EQ(batches, c.batches) << c.what;
    // Checked before the loop, which would pass without comparing anything if no records had
    // arrived.
    ASSERT_EQ(got.size(), c.count) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].offset, c.first + i) << c.what;
    // A sequential read after the stretches still starts at the first record.
    expect_numbered(read_all(store, 6).records, 20);
  }
}

}  // namespace
}  // namespace korvant
