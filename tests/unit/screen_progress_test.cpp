#include "screen/screen_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_system.h"

namespace korvant {
namespace {

std::string screen_of(const screen_model& s) {
  std::string all;
  for (int row = 1; row <= screen_model::rows; ++row) {
    all += s.row_text(row) + "\n";
  }
  return all + "@" + std::to_string(s.cursor_row()) + "," + std::to_string(s.cursor_col());
}

// One run as the screen sees it: the subject of every message found, and for every
// placement the file-order number of the message placed.
struct run_steps {
  const char* what;
  std::vector<std::uint64_t> counts;  // the counts at which steps are painted, ascending
  std::vector<std::string> subjects;  // one per count, cycled
  std::uint64_t last_placed;
  const char* last_placement;  // row 8 as the last placement leaves it
};

void start_screen(console& screen) {
  screen.begin();
  screen.print("\n\n\n\n\n Sorting file F.ato\n");
}

// Every placement step of the sort phase: each message stays where it is, but the last
// step places `last_placed`, so the step before it may have been the longer one.
void place_step_by_step(progress_rows& rows, const run_steps& r) {
  for (std::size_t i = 0; i < r.counts.size(); ++i) {
    bool last = i + 1 == r.counts.size();
    rows.message_placed(last ? r.last_placed : r.counts[i], r.counts[i]);
  }
}

// The screen that painting every step gives, one call of progress_rows per step.
std::string painted_step_by_step(const run_steps& r) {
  console screen(console::mode::silent);
  progress_rows rows(screen);
  start_screen(screen);
  rows.scan_started();
  for (std::size_t i = 0; i < r.counts.size(); ++i) {
    rows.message_found(r.counts[i], r.subjects[i % r.subjects.size()]);
  }
  std::uint64_t n = r.counts.empty() ? 0 : r.counts.back();
  rows.scan_done(n);
  rows.sort_started();
  place_step_by_step(rows, r);
  rows.sort_done();
  rows.write_started();
  for (std::uint64_t c : r.counts) rows.message_written(c);
  rows.write_done();
  return screen_of(screen.model());
}

// The same run told through the progress interface: only the final numbers.
std::string painted_from_totals(const run_steps& r, console::mode mode, int fd,
                                bool let_the_timer_run) {
  console screen(mode, fd);
  progress_rows rows(screen);
  start_screen(screen);
  screen_progress progress(screen, rows);
  auto pause = [&] {
    if (let_the_timer_run) std::this_thread::sleep_for(std::chrono::milliseconds(80));
  };
  std::uint64_t n = r.counts.empty() ? 0 : r.counts.back();
  const std::string last_subject =
      r.counts.empty() ? "" : r.subjects[(r.counts.size() - 1) % r.subjects.size()];
  progress.start(sort_phase::scan, 0);
  progress.counters(sort_phase::scan).messages = n / 2;
  pause();
  progress.scan_done(n, last_subject);
  progress.start(sort_phase::order, n);
  progress.counters(sort_phase::order).messages = n / 3;
  pause();
  progress.order_done(r.last_placed, n);
  progress.start(sort_phase::write, 0);
  progress.counters(sort_phase::write).messages = n / 2;
  pause();
  progress.write_done(n);
  progress.stop();
  rows.write_done();
  return screen_of(screen.model());
}

std::vector<std::uint64_t> counts(std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint64_t> c;
  for (std::uint64_t i = from; i <= to; ++i) c.push_back(i);
  return c;
}

std::vector<std::uint64_t> joined(std::vector<std::uint64_t> a,
                                  const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const run_steps runs[] = {
    {"no message", {}, {""}, 0, " Sorting messages....moving message"},
    {"one message", {1}, {"Sb: Only\n"}, 1, " Sorting messages....moving message 1 to position 1"},
    {"a short last subject after long ones",
     counts(1, 12),
     {"Sb: #184443-A subject of forty letters..", "Sb: x\n"},
     7,
     " Sorting messages....moving message 7 to position 12"},
    // 2,389,493 messages: the placement line runs past the closing text's end.
    {"seven-digit counts",
     joined(counts(1, 30), counts(2389400, 2389493)),
     {"Sb: #Tandy 600 to IBM\n", "Sb: 123456789012345678901234567890123456", "Sb:"},
     2389493,
     " Sorting messages....moving message 2389493 to position 2389493"},
    // Shorter than the "99999 to position 99999" before it: no digit of that may stay.
    {"a small last placement among big ones",
     joined(counts(1, 5), counts(99990, 100000)),
     {"Sb: A\n"},
     3,
     " Sorting messages....moving message 3 to position 100000"},
};

// The closing text wipes row 8 at once, so the last placement shows only in the moment
// before it: the steps up to there must leave it standing alone.
TEST(screen_progress, the_last_placement_stands_alone_before_the_closing_text) {
  for (const run_steps& r : runs) {
    console screen(console::mode::silent);
    progress_rows rows(screen);
    start_screen(screen);
    rows.sort_started();
    place_step_by_step(rows, r);
    EXPECT_EQ(screen.model().row_text(8), r.last_placement) << r.what;
  }
}

TEST(screen_progress, the_final_screen_is_the_one_every_step_gives) {
  for (const run_steps& r : runs) {
    EXPECT_EQ(painted_from_totals(r, console::mode::silent, 1, false), painted_step_by_step(r))
        << r.what;
  }
}

// Closing texts stand alone on their rows, whatever longer running counts stood there.
TEST(screen_progress, closing_rows_keep_no_digits_of_the_running_counts) {
  console screen(console::mode::silent);
  progress_rows rows(screen);
  start_screen(screen);
  screen_progress progress(screen, rows);
  progress.start(sort_phase::scan, 0);
  progress.scan_done(4764521, "Sb: #123456-A subject that runs far to the right\n");
  progress.start(sort_phase::order, 4764521);
  progress.order_done(4764520, 4764521);
  progress.start(sort_phase::write, 0);
  progress.write_done(4764521);
  progress.stop();
  rows.write_done();
  const screen_model& model = screen.model();
  EXPECT_EQ(model.row_text(7), "√Reading in messages  (4764521 messages to sort)");
  EXPECT_EQ(model.row_text(8), "√Sorting messages");
  EXPECT_EQ(model.row_text(9), "√Writing sorted file");
  EXPECT_EQ(model.row_text(10), "√Done");
}

TEST(screen_progress, a_live_screen_ends_the_same_whatever_the_timer_painted) {
  testing::pipe_ends pipe = testing::make_pipe();
  // Drains what the live screen writes, so that it never blocks.
  std::thread drain([&] {
    char buf[4096];
    while (testing::read_descriptor(pipe.read, buf, sizeof buf) > 0) {
    }
  });
  for (const run_steps& r : runs) {
    EXPECT_EQ(painted_from_totals(r, console::mode::live, pipe.write, true),
              painted_step_by_step(r))
        << r.what;
  }
  testing::close_descriptor(pipe.write);
  drain.join();
  testing::close_descriptor(pipe.read);
}

}  // namespace
}  // namespace korvant
