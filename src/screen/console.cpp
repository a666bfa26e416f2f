/*
 * Paints every write into a screen model and, when live, sends the changed rows to the terminal. A
 * progress step is first held back in deferred_; it reaches the model when the next step leaves
 * part of it uncovered, when a timed redraw is due, or when another call needs the model up to
 * date. The public members that touch this state take lock_, and the private helpers rely on that
 * without locking, because a std::mutex cannot be taken twice by one thread.
 */
#include "screen/console.h"

#include <cstddef>

#include "platform/standard_streams.h"
#include "platform/unique_fd.h"
#include "screen/cp437.h"

namespace korvant {

namespace {
constexpr auto render_interval = std::chrono::milliseconds(33);
// Looking at the clock costs more than a step; a few dozen steps between looks is plenty.
constexpr std::uint32_t steps_between_clock_checks = 64;
constexpr int screen_cells = screen_model::rows * screen_model::cols;

// The cells a write paints, as an interval of linear cell numbers, when that is easy to tell:
// no tab, no line end but a final one, no scrolling. Returns false otherwise.
bool painted_cells(int row, int col, std::string_view text, int& first, int& last) {
  std::size_t size = text.size();
  bool ends_line = size > 0 && text.back() == '\n';
  if (ends_line) --size;
  // No early exit: the loop stays simple enough to run on whole vectors of bytes.
  unsigned acting = 0;
  for (std::size_t i = 0; i < size; ++i) {
    acting |= static_cast<unsigned>(text[i] == '\t') | static_cast<unsigned>(text[i] == '\n');
  }
  if (acting != 0) return false;
  // Cells are numbered from 0, row after row: with 80 columns, row 7, column 21 is cell 6 * 80 +
  // 20 = 500, and a text of five characters ends at 504. An empty text gives last = first - 1, an
  // interval without cells.
  first = (row - 1) * screen_model::cols + (col - 1);
  last = first + static_cast<int>(size) - 1;
  if (last >= screen_cells) return false;
  int final_row = (size == 0 ? first : last) / screen_model::cols + 1;
  // A line end on the bottom row would scroll the screen and shift every cell, so no interval can
  // describe it.
  return !(ends_line && final_row == screen_model::rows);
}

std::string cursor_to(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}
}  // namespace

console::mode console::mode_for(int fd) {
  if (!takes_cursor_sequences(fd)) return mode::transcript;
  const terminal_size size = size_of_terminal(fd);
  return size.rows >= screen_model::rows && size.cols >= screen_model::cols ? mode::live
                                                                            : mode::transcript;
}

console::console(mode m, int fd, glyph_set glyphs) : mode_(m), fd_(fd), glyphs_(glyphs) {}

void console::emit(std::string_view bytes) {
  // The screen is only a report: a closed output must not stop a run.
  write_all(fd_, bytes.data(), bytes.size());
}

void console::render() {
  if (mode_ != mode::live) return;
  std::uint32_t changed = model_.take_changed_rows();
  std::string out;
  for (int row = 1; row <= screen_model::rows; ++row) {
    // Bit 0 stands for row 1. A marked row is sent whole, even if a single cell of it changed.
    if ((changed & (std::uint32_t{1} << (row - 1))) == 0) continue;
    out += cursor_to(row, 1);
    for (int col = 1; col <= screen_model::cols; ++col) {
      out += screen_glyph(model_.cell(row, col), glyphs_);
    }
  }
  emit(out);
  last_render_ = std::chrono::steady_clock::now();
}

void console::apply_deferred() {
  for (std::size_t i = 0; i < deferred_count_; ++i) {
    model_.move_to(deferred_[i].row, deferred_[i].col);
    model_.put(deferred_[i].text);
  }
  deferred_count_ = 0;
}

bool console::deferred_covered_by(const std::vector<deferred_write>& next,
                                  std::size_t count) const {
  for (std::size_t i = 0; i < deferred_count_; ++i) {
    const deferred_write& old = deferred_[i];
    // Without a known interval, coverage cannot be shown, so the held step has to be painted.
    if (!old.plain) return false;
    // Walk the old write's cells and find each one inside some new interval.
    int cell = old.first;
    bool advanced = true;
    // The new intervals come in no particular order, hence the repeated passes. For old cells 500
    // to 509 and new intervals 505 to 520 and 500 to 504, the first pass moves cell to 505 and the
    // second to 521, so the old write is covered. A pass that moves nothing has found a gap.
    while (cell <= old.last && advanced) {
      advanced = false;
      for (std::size_t j = 0; j < count; ++j) {
        const deferred_write& w = next[j];
        if (w.plain && w.first <= cell && cell <= w.last) {
          cell = w.last + 1;
          advanced = true;
        }
      }
    }
    if (cell <= old.last) return false;
  }
  return true;
}

void console::begin() {
  std::lock_guard<std::mutex> hold(lock_);
  deferred_count_ = 0;
  model_.clear();
  // The row marks are thrown away because the sequence below clears the terminal itself.
  model_.take_changed_rows();
  if (mode_ == mode::live) emit("\x1b[H\x1b[2J\x1b[?25l");
}

void console::print(std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  apply_deferred();
  model_.put(text);
  render();
}

void console::write_at(int row, int col, std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  apply_deferred();
  model_.move_to(row, col);
  model_.put(text);
  render();
}

void console::progress(std::initializer_list<placed_text> writes) {
  std::lock_guard<std::mutex> hold(lock_);
  // The slots and their strings are reused from step to step, so count, not size(), tells how many
  // are valid. The text is copied because the caller may reuse its buffer before the held step is
  // painted.
  if (incoming_.size() < writes.size()) incoming_.resize(writes.size());
  std::size_t count = 0;
  for (const placed_text& w : writes) {
    deferred_write& slot = incoming_[count++];
    slot.row = w.row;
    slot.col = w.col;
    slot.text.assign(w.text);
    slot.plain = painted_cells(w.row, w.col, w.text, slot.first, slot.last);
  }
  // This must come before the swap, or the old step's uncovered cells would be lost.
  if (!deferred_covered_by(incoming_, count)) apply_deferred();
  deferred_.swap(incoming_);
  deferred_count_ = count;
  // The step count is tested first, so the clock is read on one step in 64. The latest step can
  // therefore stay held until another call applies it.
  if (mode_ == mode::live && ++steps_ % steps_between_clock_checks == 0 &&
      std::chrono::steady_clock::now() - last_render_ >= render_interval) {
    apply_deferred();
    render();
  }
}

void console::write_to_stderr(std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  apply_deferred();
  render();
  // Drawing rows leaves the terminal's cursor behind the last one drawn, so it is put where the
  // model has it before the text goes out.
  if (mode_ == mode::live) emit(cursor_to(model_.cursor_row(), model_.cursor_col()));
  write_all(2, text.data(), text.size());
  if (mode_ != mode::live) return;
  for (char c : text) {
    if (c == '\n') model_.put("\n");
  }
}

void console::paint_aside(int row, int col, std::string_view text) {
  std::lock_guard<std::mutex> hold(lock_);
  apply_deferred();
  // Read after apply_deferred(), which moves the model's cursor itself.
  const int cursor_row = model_.cursor_row(), cursor_col = model_.cursor_col();
  model_.move_to(row, col);
  model_.put(text);
  model_.move_to(cursor_row, cursor_col);
  render();
}

void console::refresh() {
  std::lock_guard<std::mutex> hold(lock_);
  if (mode_ != mode::live) return;
  apply_deferred();
  render();
}

void console::end() {
  std::lock_guard<std::mutex> hold(lock_);
  apply_deferred();
  // A silent console matches neither branch and puts out nothing.
  if (mode_ == mode::live) {
    render();
    emit(cursor_to(model_.cursor_row(), model_.cursor_col()) + "\x1b[?25h");
  } else if (mode_ == mode::transcript) {
    emit(model_.transcript(glyphs_));
  }
}

std::string console::cursor_restore() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mode_ == mode::live ? "\x1b[?25h" : "";
}

const screen_model& console::model() {
  std::lock_guard<std::mutex> hold(lock_);
  apply_deferred();
  return model_;
}

}  // namespace korvant
