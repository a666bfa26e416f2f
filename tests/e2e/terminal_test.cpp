#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

// The pane and the cursor ("flag row") once the run has ended: tmux may still be drawing
// the last output when the run's shell goes on, so wait until the cursor is shown again.
std::pair<std::string, std::string> settled_screen(const std::string& tmux) {
  std::string pane, cursor;
  for (int i = 0; i < 100; ++i) {
    pane = shell(tmux + "capture-pane -p -t run");
    cursor = shell(tmux + "display -p -t run '#{cursor_flag} #{cursor_y}'");
    if (cursor.rfind("1 ", 0) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {pane, cursor};
}

// A run in a real terminal shows the rows the transcript shows, and gives the cursor back.
TEST_F(e2e, a_terminal_shows_the_same_screen_as_the_transcript) {
  if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  write_file(dir / "FORUM.ato", sample());
  ::mkdir((dir / "t").c_str(), 0700);
  write_file(dir / "t/FORUM.ato", sample());
  std::string transcript = run({"FORUM"}).out;

  std::string server = "korvant-test-" + std::to_string(::getpid());
  std::string tmux = "tmux -L " + server + " ";
  std::string command = "cd " + dir.path() + "/t && TMP=" + work.path() + " TERM=xterm " +
                        korvant_binary() + " FORUM; touch " + dir.path() + "/finished; sleep 30";
  shell(tmux + "new-session -d -x 80 -y 25 -s run \"" + command + "\"");
  for (int i = 0; i < 200 && !file_exists(dir / "finished"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto [pane, cursor] = settled_screen(tmux);
  shell(tmux + "kill-server");
  ASSERT_TRUE(file_exists(dir / "finished"));

  // The pane holds all 25 rows; the transcript stops at the cursor.
  while (pane.size() > transcript.size() && pane.back() == '\n' && pane[pane.size() - 2] == '\n') {
    pane.pop_back();
  }
  EXPECT_EQ(pane.substr(0, transcript.size()), transcript);
  EXPECT_EQ(cursor, "1 11\n");  // visible, on row 12 (tmux counts rows from 0)
  EXPECT_EQ(read_file(dir / "t/FORUM.ato"), read_file(dir / "FORUM.ato"));
}

// A long phase shows a progress bar on row 12 while it runs; the screen at the end is the
// transcript's all the same.
TEST_F(e2e, a_long_phase_shows_a_progress_bar_that_goes_at_the_end) {
  if (shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  generate({"--size", "400000000", "--seed", "4", dir / "BIG.ato"});
  std::string server = "korvant-bar-" + std::to_string(::getpid());
  std::string tmux = "tmux -L " + server + " ";
  // The bar shows after a millisecond here instead of a second, so a smaller file will do: the
  // tests' build of korvant takes that from its environment.
  std::string command = "cd " + dir.path() + " && TMP=" + work.path() +
                        " KORVANT_TEST_BAR_DELAY_MS=1 TERM=xterm " + korvant_tuned_binary() +
                        " --parallel=1 BIG; touch " + dir.path() + "/finished; sleep 60";
  shell(tmux + "new-session -d -x 80 -y 25 -s run \"" + command + "\"");
  bool bar_seen = false;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!file_exists(dir / "finished") && std::chrono::steady_clock::now() < give_up) {
    std::string pane = shell(tmux + "capture-pane -p -t run");
    bar_seen =
        bar_seen || (pane.find("█") != std::string::npos && pane.find("% ") != std::string::npos &&
                     pane.find("left") != std::string::npos);
  }
  auto [pane, cursor] = settled_screen(tmux);
  shell(tmux + "kill-server");
  ASSERT_TRUE(file_exists(dir / "finished"));
  EXPECT_TRUE(bar_seen) << "no progress bar during a run of several seconds";
  EXPECT_EQ(pane.find("█"), std::string::npos) << pane;
  EXPECT_NE(pane.find("√Done"), std::string::npos) << pane;
  EXPECT_EQ(cursor, "1 11\n");
}

}  // namespace
}  // namespace korvant::testing
