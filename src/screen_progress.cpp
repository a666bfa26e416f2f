/*
 * Reports scanning, sorting and writing on the screen, with lock_ keeping the phase methods and
 * the timer thread in tick() from painting at once. A start method paints its opening text and
 * then sets the phase through enter(); its counterpart returns to idle before painting the final
 * values. scan_done() also stores the message count that the sorting bar is measured against, so
 * it has to come before sort_started().
 */
#include "screen_progress.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace korvant {

namespace {
constexpr auto paint_interval = std::chrono::milliseconds(33);
constexpr int bar_row = 12;
constexpr int bar_cells = 50;

// "[█████░░░░░]  42%  0:03 left", in code page 437 (0xDB full block, 0xB0 light shade).
std::string progress_bar(double done, double seconds_left) {
  int filled = static_cast<int>(done * bar_cells);
  std::string bar =
      "[" + std::string(filled, '\xDB') + std::string(bar_cells - filled, '\xB0') + "]";
  int percent = static_cast<int>(done * 100);
  // Adding a half rounds to the nearest second: 2.6 becomes 3 and shows as 0:03.
  long left = static_cast<long>(seconds_left + 0.5);
  char tail[40];
  std::snprintf(tail, sizeof tail, " %3d%%  %ld:%02ld left", percent, left / 60, left % 60);
  std::string line = bar + tail;
  line.resize(screen_model::cols - 1, ' ');
  return line;
}
}  // namespace

screen_progress::screen_progress(console& screen, progress_rows& rows,
                                 std::chrono::milliseconds bar_delay)
    : screen_(screen), rows_(rows), bar_delay_(bar_delay) {}

screen_progress::~screen_progress() {
  stop();
}

void screen_progress::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set before enter() and under lock_, so that no later phase can start a new thread and tick()
    // sees it on its next check.
    stopping_ = true;
    enter(phase::idle);
  }
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

// Runs with lock_ held by the caller. A thread started here therefore waits in tick() until the
// caller is done painting, and phase_start_ restarts the clock for the bar's delay and estimate.
void screen_progress::enter(phase p) {
  if (bar_shown_) {
    screen_.paint_aside(bar_row, 1, std::string(screen_model::cols - 1, ' '));
    bar_shown_ = false;
  }
  phase_ = p;
  phase_start_ = std::chrono::steady_clock::now();
  if (p != phase::idle && !stopping_ && !timer_.joinable() && screen_.is_live()) {
    timer_ = std::thread([this] { tick(); });
  }
}

void screen_progress::paint_counts() {
  // The subject and the number of the message placed are not known while workers run; the
  // final step paints them.
  switch (phase_) {
    case phase::scanning:
      rows_.message_found(messages_found.load(std::memory_order_relaxed), "");
      break;
    case phase::writing:
      // A count of zero leaves the row as write_started() left it, while scanning paints zero as
      // well.
      if (std::uint64_t n = messages_written.load(std::memory_order_relaxed); n > 0) {
        rows_.message_written(n);
      }
      break;
    case phase::sorting:
    case phase::idle:
      return;
  }
  screen_.refresh();
}

void screen_progress::paint_bar() {
  const auto elapsed = std::chrono::steady_clock::now() - phase_start_;
  if (phase_ == phase::idle || elapsed < bar_delay_) return;
  double done = 0;
  if (phase_ == phase::sorting) {
    // With no messages there is no share to work out, and the division would have a zero divisor.
    if (messages_ == 0) return;
    done = static_cast<double>(messages_placed.load(std::memory_order_relaxed)) / messages_;
  } else {
    std::uint64_t total = bytes_total.load(std::memory_order_relaxed);
    if (total == 0) return;
    done = static_cast<double>(bytes_done.load(std::memory_order_relaxed)) / total;
  }
  if (done <= 0) return;
  // A share above 1 would make the count of shaded cells negative, which turns into a huge string
  // length: 1.02 gives 51 full cells and -1 shaded. The time left would be negative too.
  if (done > 1) done = 1;
  double seconds = std::chrono::duration<double>(elapsed).count();
  screen_.paint_aside(bar_row, 1, progress_bar(done, seconds * (1 - done) / done));
  bar_shown_ = true;
}

void screen_progress::tick() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    wake_.wait_for(hold, paint_interval);
    // stop() may have set this during the wait; leaving at once keeps the timer from painting
    // after it.
    if (stopping_) break;
    paint_bar();
    paint_counts();
  }
}

void screen_progress::scan_started() {
  std::lock_guard<std::mutex> hold(lock_);
  rows_.scan_started();
  enter(phase::scanning);
}

void screen_progress::scan_done(const scan_summary& scan) {
  std::lock_guard<std::mutex> hold(lock_);
  enter(phase::idle);
  // Kept for paint_bar(), which divides messages_placed by it while sorting; 30 placed of 120
  // gives 0.25.
  messages_ = scan.messages;
  if (scan.messages > 0) rows_.message_found(scan.messages, scan.last_subject);
  rows_.scan_done(scan.messages);
}

void screen_progress::sort_started() {
  std::lock_guard<std::mutex> hold(lock_);
  rows_.sort_started();
  enter(phase::sorting);
}

void screen_progress::sort_done(std::uint64_t last_placed, std::uint64_t placed) {
  std::lock_guard<std::mutex> hold(lock_);
  enter(phase::idle);
  // When nothing was placed there is no last message to show, so only the closing text is painted.
  if (placed > 0) rows_.message_placed(last_placed, placed);
  rows_.sort_done();
}

void screen_progress::write_started() {
  std::lock_guard<std::mutex> hold(lock_);
  rows_.write_started();
  enter(phase::writing);
}

void screen_progress::write_done(std::uint64_t written) {
  std::lock_guard<std::mutex> hold(lock_);
  enter(phase::idle);
  if (written > 0) rows_.message_written(written);
}

}  // namespace korvant
