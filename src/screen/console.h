#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "screen/screen_model.h"

namespace korvant {

// A text at a fixed place of the screen.
struct placed_text {
  int row;
  int col;
  std::string_view text;
};

// The text console: every write paints the screen model, and the model is shown in one of
// three ways. Live: on a terminal, with VT100 sequences (clear and home, absolute cursor
// position, hide and show the cursor). Transcript: anywhere else, no control sequence at all;
// at close-down the screen's used rows go out as plain lines. Silent: nothing is shown. Both
// show the cells in the glyph set given. Every member may be called from any thread; one call
// at a time paints.
class console {
 public:
  enum class mode { live, transcript, silent };

  // Live when `fd` is a terminal of at least 80 columns and 25 rows whose TERM names a
  // terminal other than "dumb"; a smaller one would scroll the screen's rows away.
  static mode mode_for(int fd);

  explicit console(mode m, int fd = 1, glyph_set glyphs = glyph_set::utf8);
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  // Text mode screen: cleared, cursor at row 1, column 1 and hidden.
  void begin();
  // Writes at the cursor.
  void print(std::string_view text);
  // Moves the cursor to (row, col), then writes there.
  void write_at(int row, int col, std::string_view text);
  // One step of a running counter: a few placed writes that supersede the previous step.
  // The screen always ends as if every step had been painted; a step that the next one
  // paints over completely is simply never painted, and a live terminal is brought up to
  // date at most 30 times a second.
  void progress(std::initializer_list<placed_text> writes);
  // Writes `text` to standard error, never onto the screen. On a live terminal it stands
  // where the screen's next text would, and the cursor moves past its lines, so that later
  // output does not cover it.
  void write_to_stderr(std::string_view text);
  // True when the screen is shown on a terminal as it changes.
  bool is_live() const {
    std::lock_guard<std::mutex> hold(lock_);
    return mode_ == mode::live;
  }
  // Writes `text` at (row, col) and puts the cursor back where it was, so that what follows
  // at the cursor is not moved: for a note beside the screen's flow, such as a progress bar.
  void paint_aside(int row, int col, std::string_view text);
  // Brings a live terminal up to date with every write so far, for a caller that paints
  // from a timer; elsewhere it does nothing.
  void refresh();
  // From now on nothing is shown, not even at close-down.
  void silence() {
    std::lock_guard<std::mutex> hold(lock_);
    mode_ = mode::silent;
  }
  // Shows the cursor again (live) or writes the transcript; the screen keeps its contents.
  void end();
  // What gives a terminal its cursor back when end() cannot run: empty unless live.
  std::string cursor_restore() const;

  // The screen as it stands, every step applied. Not to be used while another thread paints.
  const screen_model& model();

 private:
  // A write held back until the next step shows whether it will be painted over. `first`
  // and `last` are the linear cells it paints, when that is easy to tell (`plain`).
  struct deferred_write {
    int row;
    int col;
    std::string text;
    bool plain;
    int first;
    int last;
  };

  void apply_deferred();
  void render();
  void emit(std::string_view bytes);
  bool deferred_covered_by(const std::vector<deferred_write>& next, std::size_t count) const;

  mutable std::mutex lock_;
  mode mode_;
  int fd_;
  glyph_set glyphs_;
  screen_model model_;
  std::vector<deferred_write> deferred_;
  std::size_t deferred_count_ = 0;
  std::vector<deferred_write> incoming_;
  std::uint32_t steps_ = 0;
  std::chrono::steady_clock::time_point last_render_{};
};

}  // namespace korvant
