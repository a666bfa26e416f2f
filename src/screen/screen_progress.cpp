/*
 * Shows the running phase from two threads: the callers of the phase methods and one timer thread
 * in tick(), which take turns through lock_. phase_started() paints the opening text and lets
 * enter() set the phase that the timer then reports from the relaxed counters. The methods that
 * end a phase call enter() with no phase first, then paint the final values they were given.
 * stop() ends the timer thread.
 */
#include "screen/screen_progress.h"

#include <algorithm>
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
  // With `done` from 0 to 1 both repeat counts stay within 0 and 50: 0.25 gives 12 full cells, 38
  // shaded ones and 25%.
  int filled = static_cast<int>(done * bar_cells);
  std::string bar =
      "[" + std::string(filled, '\xDB') + std::string(bar_cells - filled, '\xB0') + "]";
  int percent = static_cast<int>(done * 100);
  long left = static_cast<long>(seconds_left + 0.5);
  char tail[40];
  std::snprintf(tail, sizeof tail, " %3d%%  %ld:%02ld left", percent, left / 60, left % 60);
  std::string line = bar + tail;
  // A fixed 79 columns lets a shorter text cover a longer one before it, and matches what enter()
  // blanks.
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
    stopping_ = true;
    enter(std::nullopt);
  }
  // lock_ is free again here: tick() must take it to see stopping_, so joining while holding it
  // would never return. A second call, as from the destructor, finds nothing left to join.
  wake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

// The caller holds lock_. The thread starts with the first phase on a live screen and serves the
// later ones too, painting nothing between phases.
void screen_progress::enter(std::optional<sort_phase> phase) {
  if (bar_shown_) {
    screen_.paint_aside(bar_row, 1, std::string(screen_model::cols - 1, ' '));
    bar_shown_ = false;
  }
  phase_ = phase;
  phase_start_ = std::chrono::steady_clock::now();
  if (phase && !stopping_ && !timer_.joinable() && screen_.is_live()) {
    timer_ = std::thread([this] { tick(); });
  }
}

void screen_progress::paint_counts() {
  // The subject and the number of the message placed are not known while workers run; the
  // final step paints them.
  if (!phase_ || *phase_ == sort_phase::order) return;
  const std::uint64_t n = counters(*phase_).messages.load(std::memory_order_relaxed);
  if (*phase_ == sort_phase::scan) {
    rows_.message_found(n, "");
  } else if (n > 0) {
    rows_.message_written(n);
  }
  screen_.refresh();
}

// Needs a running phase, since phase_ is dereferenced unchecked; paint_bar() tests that first.
double screen_progress::share_done() const {
  const phase_counters& c = counters(*phase_);
  const std::uint64_t total = c.total.load(std::memory_order_relaxed);
  if (total == 0) return 0;
  // The ordering reads no input: its share is that of the messages placed.
  const std::atomic<std::uint64_t>& done = *phase_ == sort_phase::order ? c.messages : c.bytes;
  return std::min(1.0, static_cast<double>(done.load(std::memory_order_relaxed)) / total);
}

void screen_progress::paint_bar() {
  const auto elapsed = std::chrono::steady_clock::now() - phase_start_;
  if (!phase_ || elapsed < bar_delay_) return;
  const double done = share_done();
  // The estimate below divides by `done`. It assumes a steady pace: a quarter done after 10
  // seconds leaves 10 * 0.75 / 0.25 = 30 seconds.
  if (done <= 0) return;
  double seconds = std::chrono::duration<double>(elapsed).count();
  screen_.paint_aside(bar_row, 1, progress_bar(done, seconds * (1 - done) / done));
  bar_shown_ = true;
}

void screen_progress::tick() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    // The wait releases lock_, which lets the phase methods in. An early wake-up merely paints
    // sooner.
    wake_.wait_for(hold, paint_interval);
    if (stopping_) break;
    paint_bar();
    paint_counts();
  }
}

void screen_progress::phase_started(sort_phase phase) {
  std::lock_guard<std::mutex> hold(lock_);
  switch (phase) {
    case sort_phase::scan:
      rows_.scan_started();
      break;
    case sort_phase::order:
      rows_.sort_started();
      break;
    case sort_phase::write:
      rows_.write_started();
      break;
  }
  enter(phase);
}

void screen_progress::scan_done(std::uint64_t found, std::string_view last_subject) {
  std::lock_guard<std::mutex> hold(lock_);
  // Ending the phase first blanks the bar and, with lock_ held throughout, keeps the timer from
  // painting a running count over the final one.
  enter(std::nullopt);
  if (found > 0) rows_.message_found(found, last_subject);
  rows_.scan_done(found);
}

void screen_progress::order_done(std::uint64_t last_placed, std::uint64_t placed) {
  std::lock_guard<std::mutex> hold(lock_);
  enter(std::nullopt);
  if (placed > 0) rows_.message_placed(last_placed, placed);
  rows_.sort_done();
}

void screen_progress::write_done(std::uint64_t written) {
  std::lock_guard<std::mutex> hold(lock_);
  enter(std::nullopt);
  if (written > 0) rows_.message_written(written);
}

}  // namespace korvant
