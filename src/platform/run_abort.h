#pragma once

#include <stdexcept>
#include <string>

namespace korvant {

// The one way an expected failure (missing file, full disk, unreadable backup, interruption)
// leaves the place where it is found. It carries the exact text for the screen, a text for
// standard error (empty for most aborts) and, for an interruption, the signal's number; run
// control shows the texts, closes down through close_down and picks the exit status.
class run_abort : public std::runtime_error {
 public:
  explicit run_abort(std::string screen_text, std::string stderr_text = {}, int signal = 0)
      : std::runtime_error(screen_text),
        screen_text_(std::move(screen_text)),
        stderr_text_(std::move(stderr_text)),
        signal_(signal) {}

  const std::string& screen_text() const { return screen_text_; }
  const std::string& stderr_text() const { return stderr_text_; }
  int signal() const { return signal_; }

 private:
  std::string screen_text_;
  std::string stderr_text_;
  int signal_;
};

// An abort whose text stands between two empty lines, as every "Program Aborted.  " text does.
// `lines` holds the text's own line ends.
inline run_abort program_aborted(const std::string& lines) {
  return run_abort("\nProgram Aborted.  " + lines + "\n");
}

// The system's text for an error number, for the reasons shown in abort texts.
std::string system_reason(int error_number);

}  // namespace korvant
