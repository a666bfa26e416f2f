#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

// A tmux server of its own with one pane of `cols` by `rows` that runs `command` in `cwd`
// with a UTF-8 locale and TERM=xterm, then touches `finished` and waits to be killed.
class tmux_pane {
 public:
  tmux_pane(const std::string& name, int cols, int rows, const std::string& cwd,
            const std::string& command, std::string finished)
      : tmux_("tmux -L korvant-" + name + "-" + std::to_string(::getpid()) + " "),
        finished_(std::move(finished)) {
    shell(tmux_ + "new-session -d -x " + std::to_string(cols) + " -y " + std::to_string(rows) +
          " -s run \"cd " + cwd + " && export LANG=C.UTF-8 TERM=xterm && " + command + "; touch " +
          finished_ + "; sleep 60\"");
  }
  ~tmux_pane() { shell(tmux_ + "kill-server"); }

  // What the pane shows, its rows that went into the history included, wrapped lines joined.
  std::string capture() const { return shell(tmux_ + "capture-pane -p -J -S - -t run"); }
  void send_keys(const std::string& keys) const { shell(tmux_ + "send-keys -t run " + keys); }
  // Appends everything the command writes to the pane from now on to `file`.
  void copy_output_to(const std::string& file) const {
    shell(tmux_ + "pipe-pane -o -t run 'cat >>" + file + "'");
  }
  bool finished() const { return file_exists(finished_); }
  // Waits up to `limit` for the command to finish; true when it did.
  bool wait_until_finished(std::chrono::seconds limit = std::chrono::seconds(10)) const {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (!finished() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return finished();
  }
  // The pane and the cursor ("flag row") once the run has ended: tmux may still be drawing
  // the last output when the run's shell goes on, so wait until the cursor is shown again.
  std::pair<std::string, std::string> settled_screen() const {
    std::string pane, cursor;
    for (int i = 0; i < 100; ++i) {
      pane = shell(tmux_ + "capture-pane -p -t run");
      cursor = shell(tmux_ + "display -p -t run '#{cursor_flag} #{cursor_y}'");
      if (cursor.rfind("1 ", 0) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {pane, cursor};
  }

 private:
  std::string tmux_;
  std::string finished_;
};

bool have(const char* program) {
  return !shell(std::string("command -v ") + program).empty();
}

// `text` without its trailing line ends.
std::string without_trailing_lines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A run in a real terminal shows the rows the transcript shows, and gives the cursor back.
TEST_F(e2e, a_terminal_shows_the_same_screen_as_the_transcript) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  write_file(dir / "FORUM.ato", sample());
  ::mkdir((dir / "t").c_str(), 0700);
  write_file(dir / "t/FORUM.ato", sample());
  std::string transcript = run({"FORUM"}).out;

  std::pair<std::string, std::string> screen;
  {
    tmux_pane pane("test", 80, 25, dir / "t",
                   "TMP=" + work.path() + " " + korvant_binary() + " FORUM", dir / "finished");
    ASSERT_TRUE(pane.wait_until_finished());
    screen = pane.settled_screen();
  }
  auto& [shown, cursor] = screen;
  // The pane holds all 25 rows; the transcript stops at the cursor.
  while (shown.size() > transcript.size() && shown.back() == '\n' &&
         shown[shown.size() - 2] == '\n') {
    shown.pop_back();
  }
  EXPECT_EQ(shown.substr(0, transcript.size()), transcript);
  EXPECT_EQ(cursor, "1 11\n");  // visible, on row 12 (tmux counts rows from 0)
  EXPECT_EQ(read_file(dir / "t/FORUM.ato"), read_file(dir / "FORUM.ato"));
}

// A long phase shows a progress bar on row 12 while it runs; the screen at the end is the
// transcript's all the same. The run starts once all it writes to the pane is copied to a
// file, so that a bar shown between two looks at the pane is seen too.
TEST_F(e2e, a_long_phase_shows_a_progress_bar_that_goes_at_the_end) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  generate({"--size", "400000000", "--seed", "4", dir / "BIG.ato"});
  // The bar shows after a millisecond here instead of a second, so a smaller file will do: the
  // tests' build of korvant takes that from its environment.
  const std::string go = dir / "go";
  tmux_pane pane("bar", 80, 25, dir.path(),
                 "while [ ! -e " + go + " ]; do sleep 0.05; done; TMP=" + work.path() +
                     " KORVANT_TEST_BAR_DELAY_MS=1 " + korvant_tuned_binary() + " --parallel=1 BIG",
                 dir / "finished");
  pane.copy_output_to(dir / "output");
  write_file(go, "");
  ASSERT_TRUE(pane.wait_until_finished(std::chrono::seconds(120)));
  auto [shown, cursor] = pane.settled_screen();
  // The copy may lag behind the pane by the last few writes.
  std::string output;
  for (int i = 0; i < 100 && output.find("Done") == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    output = read_file(dir / "output");
  }
  EXPECT_NE(output.find("█"), std::string::npos) << "no progress bar during the run";
  EXPECT_NE(output.find("% "), std::string::npos) << "no share done during the run";
  EXPECT_NE(output.find(" left"), std::string::npos) << "no time left during the run";
  EXPECT_EQ(shown.find("█"), std::string::npos) << shown;
  EXPECT_NE(shown.find("√Done"), std::string::npos) << shown;
  EXPECT_EQ(cursor, "1 11\n");
}

// A pane smaller than the screen would scroll its rows away: it gets the transcript's rows
// as plain lines instead.
TEST_F(e2e, a_small_terminal_shows_the_rows_as_lines) {
  if (!have("tmux")) GTEST_SKIP() << "tmux is not installed";
  write_file(dir / "FORUM.ato", sample());
  tmux_pane pane("small", 60, 10, dir.path(),
                 "TMP=" + work.path() + " " + korvant_binary() + " FORUM", dir / "finished");
  ASSERT_TRUE(pane.wait_until_finished());
  EXPECT_EQ(without_trailing_lines(pane.capture()),
            without_trailing_lines(complete_screen("FORUM.ato", 12)));
}

// Sorted messages read in a pager: the pager alone draws on the terminal, and once it has
// gone (q) nothing of korvant's is left there.
TEST_F(e2e, a_pager_on_standard_output_has_the_terminal_to_itself) {
  if (!have("tmux") || !have("less")) GTEST_SKIP() << "tmux or less is not installed";
  write_file(dir / "FORUM.ato", sample());
  tmux_pane pane("pager", 80, 25, dir.path(),
                 "TMP=" + work.path() + " " + korvant_binary() + " -o - FORUM | less",
                 dir / "finished");
  bool paged = false;
  for (int i = 0; i < 200 && !paged; ++i) {
    paged = pane.capture().find("Printer trouble with TELCOM") != std::string::npos;
    if (!paged) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(paged) << pane.capture();
  pane.send_keys("q");
  ASSERT_TRUE(pane.wait_until_finished());
  EXPECT_EQ(without_trailing_lines(pane.capture()), "");
  EXPECT_EQ(read_file(dir / "FORUM.ato"), sample());
}

// The live screen needs the whole 80 by 25; a smaller terminal gets the transcript's rows,
// with no control sequence. Outside a UTF-8 locale the screen is plain ASCII, live or not.
TEST_F(e2e, the_terminal_size_and_the_locale_decide_how_the_screen_is_shown) {
  write_file(dir / "FORUM.ato", sample());
  const struct {
    int rows;
    int cols;
    const char* locale;  // LC_ALL, or nullptr for the tests' UTF-8 one
    bool live;
  } cases[] = {
      {25, 80, nullptr, true},  {50, 132, nullptr, true}, {25, 80, "C", true},
      {24, 80, nullptr, false}, {25, 79, nullptr, false}, {10, 60, nullptr, false},
      {10, 60, "C", false},     {25, 80, "POSIX", true},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.cols) + "x" + std::to_string(c.rows) + " " +
                             (c.locale != nullptr ? c.locale : "UTF-8");
    run_options options;
    options.terminal = true;
    options.terminal_rows = c.rows;
    options.terminal_cols = c.cols;
    if (c.locale != nullptr) options.env.push_back(std::string("LC_ALL=") + c.locale);
    run_result r = run({"FORUM"}, options);
    EXPECT_EQ(r.status, 0) << what;
    const std::string mark = c.locale != nullptr ? "+" : "√";
    if (c.live) {
      EXPECT_NE(r.out.find("\x1b[H\x1b[2J"), std::string::npos) << what;
      EXPECT_NE(r.out.find(mark + "Done"), std::string::npos) << what;
    } else {
      std::string transcript = complete_screen("FORUM.ato", 12);
      for (std::size_t at = 0; (at = transcript.find("√", at)) != std::string::npos;) {
        transcript.replace(at, std::string("√").size(), mark);
        at += mark.size();
      }
      EXPECT_EQ(as_written(r.out), transcript) << what;
    }
    if (c.locale != nullptr) {
      EXPECT_EQ(std::count_if(r.out.begin(), r.out.end(), [](char b) { return b & 0x80; }), 0)
          << what;
    }
    ::rename((dir / "FORUM.bak").c_str(), (dir / "FORUM.ato").c_str());
  }

  // Standard error is the same small terminal: an abort's lines stand there once, in the
  // transcript, not a second time after "korvant: ".
  run_options small;
  small.terminal = true;
  small.terminal_rows = 10;
  small.terminal_cols = 60;
  run_result missing = run({"NONE"}, small);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(as_written(missing.out),
            screen_after_banner({"", "Program Aborted.  The file NONE.ato cannot be found.",
                                 "Please check the spelling of the filename and the path.", ""}));
}

}  // namespace
}  // namespace korvant::testing
