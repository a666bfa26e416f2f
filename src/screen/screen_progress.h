#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/sort_progress.h"
#include "screen/console.h"
#include "screen/progress.h"

namespace korvant {

// Shows a sort's progress on the screen's rows 7 to 9. The phases' workers only bump the
// counters; each phase's end paints the phase's last step from the final values (the last
// subject, the last placement, the last count), then its closing text, which leaves the
// screen exactly as painting every step would. On a live terminal a timer also paints the
// running counts, at most 30 times a second, from its own thread; elsewhere nothing else is
// painted. While a phase runs longer than a second on a live terminal, row 12 shows a bar with
// the share done and the time left, blanked when the phase ends. The closing rows of the copy
// ("Writing sorted file", "Done") are left to run control: rows.write_done() once the new file is
// complete. `screen` and `rows` must outlive this object.
class screen_progress : public sort_progress {
 public:
  // `bar_delay`: how long a phase runs before its bar shows.
  screen_progress(console& screen, progress_rows& rows,
                  std::chrono::milliseconds bar_delay = std::chrono::seconds(1));
  screen_progress(const screen_progress&) = delete;
  screen_progress& operator=(const screen_progress&) = delete;
  ~screen_progress() override;

  void scan_done(std::uint64_t found, std::string_view last_subject) override;
  void order_done(std::uint64_t last_placed, std::uint64_t placed) override;
  void write_done(std::uint64_t written) override;

  // Stops the timer for good: run control calls it before it shows anything else, such as an
  // abort's text, on rows that the timer might paint.
  void stop();

 protected:
  void phase_started(sort_phase phase) override;

 private:
  // `phase`: the one now running, or none.
  void enter(std::optional<sort_phase> phase);
  void paint_counts();
  void paint_bar();
  // The share of the running phase done, from 0 to 1; 0 while nothing tells.
  double share_done() const;
  void tick();

  console& screen_;
  progress_rows& rows_;
  std::mutex lock_;  // rows_ and phase_
  std::condition_variable wake_;
  std::optional<sort_phase> phase_;
  std::chrono::milliseconds bar_delay_;
  std::chrono::steady_clock::time_point phase_start_{};
  bool bar_shown_ = false;
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace korvant
