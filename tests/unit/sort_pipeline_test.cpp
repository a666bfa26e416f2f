/*
 * Runs whole sorts, order checks and thread listings on in-memory inputs, fixtures and generated
 * forums, and compares what comes back with expected text. Most tests go through sorted(), which
 * gives one sort its own work directory and file descriptors, returns the new file's bytes and
 * checks that no work files remain. The tables of settings repeat the same input with other worker
 * counts, chunk sizes and memory budgets, since none of these may change the result. Inputs come
 * from msg(), the generator or files on disk. The interruption test writes a process-wide variable
 * and must set it back before another sort runs.
 */
#include "pipeline/sort_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "order/order_messages.h"
#include "platform/file_error.h"
#include "platform/signals.h"
#include "run/run_texts.h"
#include "support/corpus.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"
#include "support/test_system.h"
#include "unit/generated_forum.h"

namespace korvant {
namespace {

using testing::memory_file;
using testing::read_back;
using testing::read_file;
using testing::temp_dir;

// Tells which calls the pipeline made, in order, with their numbers.
class recorded_progress : public sort_progress {
 public:
  // The scan and order entries end in a space and the write entry does not, so one full sort gives
  // a string that tests can compare whole, without trimming.
  void scan_done(std::uint64_t found, std::string_view) override {
    calls += "scan_done(" + std::to_string(found) + ") ";
  }
  void order_done(std::uint64_t last, std::uint64_t placed) override {
    calls += "order_done(" + std::to_string(last) + "," + std::to_string(placed) + ") ";
  }
  void write_done(std::uint64_t written) override {
    calls += "write_done(" + std::to_string(written) + ")";
  }
  std::string calls;

 protected:
  // The phase's numeric value is the index into names, so the array must keep the order of the
  // sort_phase values: a phase added or moved there needs the same change here, or the index runs
  // past the end or picks the wrong name.
  void phase_started(sort_phase phase) override {
    const char* names[] = {"scan", "order", "write"};
    calls += std::string(names[static_cast<int>(phase)]) + "_started ";
  }
};

// Sorts `input` with `options`; returns the new file.
std::string sorted(const std::string& input, const sort_settings& options = {},
                   recorded_progress* progress = nullptr) {
  // The directory is declared before the work area, so the area is destroyed first, while its
  // directory object still exists.
  temp_dir dir;
  work_area area(dir.path());
  int in = memory_file(input);
  int out = testing::anonymous_file();
  recorded_progress quiet;
  // A caller that passes no recorder gets a local one whose record is dropped, so the sort has a
  // progress object either way.
  recorded_progress& p = progress != nullptr ? *progress : quiet;
  std::string result;
  // The descriptors are plain ints with no owner, so both ways out must close them. The exception
  // is then passed on unchanged, because the interruption test catches it by type outside this
  // function.
  try {
    sort_message_file(in, "in", out, "new", area, p, options);
    result = read_back(out);
  } catch (...) {
    testing::close_descriptor(in);
    testing::close_descriptor(out);
    throw;
  }
  testing::close_descriptor(in);
  testing::close_descriptor(out);
  // These checks run while the area and directory are still alive, and only after a sort that
  // returned; a sort that throws leaves before them.
  EXPECT_EQ(area.count(), 0u) << "work files left behind";
  EXPECT_TRUE(dir.list().empty()) << "files left in the work directory";
  return result;
}

// Worker counts with scan tasks, budgets and copy tasks small enough that their borders fall
// everywhere: inside headers and lines, between the records of a thread.
struct setting {
  unsigned workers;
  std::size_t chunk_bytes;
  std::size_t memory_budget;
  std::size_t copy_task_bytes;
};
// The small sizes cut through single lines: the first header line that msg() writes for number 1,
// "#: 1 S8/x" with CR LF, has 11 bytes, so scan tasks of 7 bytes have a border inside it. The
// third row goes down to one byte for tasks and budget alike.
const setting settings[] = {
    {1, 0, std::size_t{96} << 20, 0},
    {2, 7, std::size_t{96} << 20, 3},
    {3, 1, 1, 1},
    {8, 64, 5 * 36, 100},
    {8, 4099, 1000 * 36, 0},
};

// The same for inputs of a few MB, where borders every byte would take minutes.
const setting large_settings[] = {
    {1, 0, std::size_t{96} << 20, 0},
    {2, 4099, std::size_t{96} << 20, 4096},
    {3, 1000, 7 * 36, 1000},  // threads bigger than the budget
    {8, 65536, 1000 * 36, 0},
};

std::string label(const setting& s) {
  return "workers " + std::to_string(s.workers) + ", chunks " + std::to_string(s.chunk_bytes) +
         ", budget " + std::to_string(s.memory_budget) + ", copy tasks " +
         std::to_string(s.copy_task_bytes);
}

// Fields not named in a setting keep the defaults of sort_settings. A new field in setting must be
// copied here too, or the tables vary it without effect.
sort_settings options_for(const setting& s, thread_order order = thread_order::first) {
  sort_settings o;
  o.workers = s.workers;
  o.scan_chunk_bytes = s.chunk_bytes;
  o.memory_budget = s.memory_budget;
  o.copy_task_bytes = s.copy_task_bytes;
  o.order = order;
  return o;
}

std::string source(const std::string& path) {
  return read_file(std::string(KORVANT_SOURCE_DIR) + "/" + path);
}

TEST(sort_message_file, every_fixture_gives_its_expected_file) {
  const std::string fixtures = std::string(KORVANT_SOURCE_DIR) + "/tests/fixtures";
  // Counts the fixtures compared, because a loop over a directory with no .ato files would
  // otherwise pass without testing anything.
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
    if (entry.path().extension() != ".ato") continue;
    std::string name = entry.path().stem().string();
    std::string input = read_file(entry.path().string());
    // The new file keeps the Ctrl-Z and everything after it, as the expected files show.
    std::string expected = read_file(fixtures + "/" + name + ".expected");
    for (const setting& s : settings) {
      EXPECT_EQ(sorted(input, options_for(s)), expected) << name << ", " << label(s);
    }
    ++seen;
  }
  EXPECT_GE(seen, 11u);
  std::string sample = source("examples/FORUM.ato");
  for (const setting& s : settings) {
    EXPECT_EQ(sorted(sample, options_for(s)), source("examples/FORUM.sorted")) << label(s);
  }
}

// Copies the leading characters as they are, without parsing. The date must have at least
// key.size() characters, as copy_n does not look for the end of the string.
date_key key_of(const std::string& date) {
  date_key key{};
  std::copy_n(date.begin(), key.size(), key.begin());
  return key;
}

TEST(sort_message_file, a_generated_forum_gives_its_threads_in_order_for_any_setting) {
  temp_dir dir;
  const testing::generated_forum forum =
      testing::generate_forum(dir, {"--messages", "3000", "--threads", "300", "--seed", "5"});
  ASSERT_EQ(forum.messages.size(), 3000u);
  // A Ctrl-Z and more after the generated messages, and a preamble before them.
  const std::string preamble = "A preamble line\r\n";
  // The literal is split because a hex escape takes in every hex digit after it: written as one,
  // the "af" of "after" would become part of the escape. Joined as two pieces, the Ctrl-Z stays
  // one byte.
  const std::string tail =
      "\x1a"
      "after the end\r\n";
  const std::string input = preamble + forum.bytes + tail;
  // The order that the generator's own threads and dates give: threads by their first
  // messages, each one's messages by date with the two-digit year rule (some dates lie past
  // 1999), equal dates in file order.
  std::vector<testing::generated_message> by_thread = forum.messages;
  // Only a strict "before" decides, so messages with equal dates compare as equivalent and the
  // stable sort leaves them in file order. A plain std::sort could swap them.
  std::stable_sort(by_thread.begin(), by_thread.end(), [](const auto& a, const auto& b) {
    if (a.thread != b.thread) return a.thread < b.thread;
    return date_before(key_of(a.date), key_of(b.date));
  });
  // Offsets count from the start of forum.bytes, not of input, so the messages are cut from there
  // and the preamble and tail are added around them.
  std::string expected = preamble;
  for (const testing::generated_message& m : by_thread) {
    expected += forum.bytes.substr(m.offset, m.length);
  }
  expected += tail;
  for (const setting& s : large_settings) {
    // Compares inside EXPECT_TRUE so that a failure prints the label; EXPECT_EQ would print the
    // two big files as well.
    EXPECT_TRUE(sorted(input, options_for(s)) == expected) << label(s);
  }
  for (thread_order order : {thread_order::oldest, thread_order::newest}) {
    // For these orders the one-worker sort is the reference, so the loop below shows that the
    // settings agree with each other. The EXPECT_NE shows that the chosen order had an effect on
    // this input.
    std::string reference = sorted(input, options_for(large_settings[0], order));
    EXPECT_NE(reference, expected) << "the generated threads overlap in time";
    for (const setting& s : large_settings) {
      EXPECT_TRUE(sorted(input, options_for(s, order)) == reference)
          << label(s) << ", order " << int(order);
    }
  }
}

// A budget of one byte holds no record in memory: every record goes to a work file, every
// thread is ordered on its own, and a thread of many messages is sorted in runs of one
// message, far more runs than the process may keep open at once.
TEST(sort_message_file, a_budget_of_one_byte_spills_every_record_and_sorts_the_same) {
  temp_dir dir;
  const testing::generated_forum forum =
      testing::generate_forum(dir, {"--messages", "3000", "--threads", "40", "--seed", "9"});
  const std::string input = "A preamble line\r\n" + forum.bytes + "\x1a" + "after the end\r\n";
  for (thread_order order : {thread_order::first, thread_order::newest}) {
    sort_settings held;
    held.order = order;
    const std::string expected = sorted(input, held);
    for (unsigned workers : {1u, 4u}) {
      // Differs from the reference sort only in workers and budget, so a mismatch points at the
      // spilled path.
      sort_settings spilled = held;
      spilled.workers = workers;
      spilled.memory_budget = 1;
      // Windows has no such limit: the result alone is checked there.
      std::optional<testing::resource_limit> few;
      // The reference was sorted before any limit was made. The optional lives for one pass of the
      // loop, so its limit object covers one spilled sort and is gone before the next is made.
      if (testing::resource_limit::supported)
        few.emplace(testing::resource_limit::kind::open_files, 200);
      EXPECT_TRUE(sorted(input, spilled) == expected)
          << "order " << int(order) << ", workers " << workers;
    }
  }
}

TEST(sort_message_file, the_real_forum_files_are_in_order_already) {
  const std::string dir = testing::corpus_dir();
  if (!testing::corpus_present()) GTEST_SKIP() << "the real forum files are not at " << dir;
  // One holds no complete header (no "To:"); the others' threads stand together, dates ascending.
  const struct {
    const char* file;
    int messages;
  } cases[] = {
      {"600TO.LT", 2}, {"WP2MAC.CBL", 0}, {"CLIPS.HLP", 1}, {"SWITCH.USE", 9}, {"SIGHST.THD", 1},
  };
  for (const auto& c : cases) {
    std::string input = read_file(dir + "/" + c.file);
    // An empty input would sort to an empty file with no messages, which the case that expects 0
    // messages would accept.
    ASSERT_FALSE(input.empty()) << c.file;
    for (const setting& s : settings) {
      recorded_progress progress;
      EXPECT_EQ(sorted(input, options_for(s), &progress), input) << c.file << ", " << label(s);
      // The closing parenthesis belongs to the searched text: without it, an expected count of 1
      // would also match 10 or 19.
      EXPECT_NE(progress.calls.find("scan_done(" + std::to_string(c.messages) + ")"),
                std::string::npos)
          << c.file << ": " << progress.calls;
    }
  }
}

TEST(sort_message_file, an_input_that_cannot_be_read_aborts_with_its_name) {
  // A directory cannot be mapped; a closed descriptor cannot even be looked at.
  temp_dir somewhere;
  int error = 0;
  // Owns the descriptor for the whole test; the table below only borrows its number, so this
  // object must outlive the loop.
  unique_fd directory = open_to_read(somewhere.path(), error);
  const struct {
    const char* what;
    int fd;
    std::string reason;  // empty: whatever the system says
  } cases[] = {
      {"a directory", directory.get(), ""},
      {"a closed descriptor", -1, "Bad file descriptor"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    work_area area(dir.path());
    int out = testing::anonymous_file();
    sort_progress progress;
    std::string text = "no abort";
    try {
      // If the call returns instead of throwing, text stays "no abort" and the comparison of the
      // start fails. Otherwise abort_for turns the caught exception into the text a user would
      // see.
      sort_message_file(c.fd, "FORUM.bak", out, "FORUM.ato", area, progress, {});
    } catch (...) {
      text = abort_for(std::current_exception()).screen_text();
    }
    testing::close_descriptor(out);
    const std::string start = "\nProgram Aborted.  Unable to read the file FORUM.bak (";
    EXPECT_EQ(text.substr(0, start.size()), start) << c.what << ": " << text;
    if (!c.reason.empty()) {
      EXPECT_EQ(text, start + c.reason + ").\n\n") << c.what;
    }
  }
}

// Writes a header whose lines end in CR LF and adds the body untouched. A body without a line end
// therefore gives a message without one, which the tests of missing line ends use.
std::string msg(const std::string& n, const std::string& date, const std::string& subject,
                const std::string& body) {
  return "#: " + n + " S8/x\r\n    " + date + "\r\nSb: " + subject + "\r\nFm: a\r\nTo: b\r\n" +
         body;
}

TEST(sort_message_file, groups_threads_and_orders_dates) {
  std::string m1 = msg("1", "10-Jan-91  10:00:00", "#A", "one\r\n");
  std::string m2 = msg("2", "11-Jan-91  10:00:00", "#B", "two\r\n");
  // "#1-A" must give the same thread as "#A", so message 3 moves up behind message 1 and ahead of
  // message 2, though message 2 is older.
  std::string m3 = msg("3", "12-Jan-91  10:00:00", "#1-A", "three\r\n");
  EXPECT_EQ(sorted(m1 + m2 + m3), m1 + m3 + m2);
  EXPECT_EQ(sorted(m3 + m1), m1 + m3);  // one thread: the later date goes last
}

TEST(sort_message_file, keeps_what_the_old_rules_lost) {
  std::string pre = "preamble\r\n";
  // The body's first line begins with "#" but starts no message: it must travel with message 1.
  // Messages 2 and 3 share a date, so they keep their file order, and message 1, two days later,
  // goes behind them.
  std::string later = msg("1", "12-Jan-91  10:00:00", "A", "#2 was better\r\nrest\r\n");
  std::string earlier = msg("2", "10-Jan-91  10:00:00", "A", "first\r\n");
  std::string same1 = msg("3", "10-Jan-91  10:00:00", "A", "same one\r\n");
  EXPECT_EQ(sorted(pre + later + earlier + same1), pre + earlier + same1 + later);
}

TEST(sort_message_file, a_block_without_line_end_gets_one_before_the_next) {
  std::string late = msg("1", "12-Jan-91  10:00:00", "A", "last line");
  std::string early = msg("2", "10-Jan-91  10:00:00", "A", "body\r\n");
  EXPECT_EQ(sorted(late + "\r\n" + early), early + late + "\r\n");
  // The new file's last line keeps its missing line end when it was last in the input too.
  EXPECT_EQ(sorted(early + late), early + late);
  // Text after the last header belongs to that message, and no line end is added to it, neither at
  // the end of the file nor before a Ctrl-Z.
  EXPECT_EQ(sorted(early + "x"), early + "x");
  EXPECT_EQ(sorted(early + "x\x1a"), early + "x\x1a");
}

TEST(sort_message_file, a_file_without_headers_comes_back_whole) {
  // Before the Ctrl-Z a bare LF becomes CR LF; the LF after it stays as it is.
  EXPECT_EQ(sorted("no header\nhere\r\n\x1a\n"), "no header\r\nhere\r\n\x1a\n");
  EXPECT_EQ(sorted(""), "");
}

TEST(sort_message_file, reports_each_phase_with_its_final_numbers) {
  std::string m1 = msg("1", "12-Jan-91  10:00:00", "A", "one\r\n");
  std::string m2 = msg("2", "10-Jan-91  10:00:00", "B", "two\r\n");
  std::string m3 = msg("3", "11-Jan-91  10:00:00", "A", "three\r\n");
  const struct {
    const char* what;
    std::string input;
    thread_order order;
    std::string calls;
    std::uint64_t messages;  // found, placed and written
  } cases[] = {
      // Thread A (messages 3 then 1), then thread B: message 2 is placed last.
      {"first", m1 + m2 + m3, thread_order::first,
       "scan_started scan_done(3) order_started order_done(2,3) write_started write_done(3)", 3},
      // Thread B holds the oldest message: it goes first, and message 1 last.
      {"oldest", m1 + m2 + m3, thread_order::oldest,
       "scan_started scan_done(3) order_started order_done(1,3) write_started write_done(3)", 3},
      {"no message", "text\r\n", thread_order::first,
       "scan_started scan_done(0) order_started order_done(0,0) write_started write_done(0)", 0},
  };
  for (const auto& c : cases) {
    // The large budget keeps the records in memory and the one-byte budget spills them, yet calls
    // and counts must be the same.
    for (std::size_t budget : {std::size_t{96} << 20, std::size_t{1}}) {
      recorded_progress progress;
      sort_settings options;
      options.order = c.order;
      options.memory_budget = budget;
      // The second sort's counts must not add to the first's: each phase starts afresh.
      for (int sort = 1; sort <= 2; ++sort) {
        // Only the recorded text is cleared by hand. The counters are left as the first sort ended
        // them, so the second sort has to reset them itself.
        progress.calls.clear();
        sorted(c.input, options, &progress);
        const std::string label = std::string(c.what) + ", budget " + std::to_string(budget) +
                                  ", sort " + std::to_string(sort);
        EXPECT_EQ(progress.calls, c.calls) << label;
        // Each phase keeps its own counts, though a spilled ordering places messages while
        // the write runs.
        const phase_counters& scan = progress.counters(sort_phase::scan);
        const phase_counters& order = progress.counters(sort_phase::order);
        const phase_counters& write = progress.counters(sort_phase::write);
        EXPECT_EQ(scan.messages.load(), c.messages) << label;
        EXPECT_EQ(scan.bytes.load(), c.input.size()) << label;
        EXPECT_EQ(scan.total.load(), c.input.size()) << label;
        EXPECT_EQ(order.messages.load(), c.messages) << label;
        // The order phase measures its total in messages, while scan and write measure theirs in
        // bytes.
        EXPECT_EQ(order.total.load(), c.messages) << label;
        EXPECT_EQ(write.messages.load(), c.messages) << label;
        // Holds because these inputs already end their lines in CR LF, so sorting moves bytes
        // without adding any.
        EXPECT_EQ(write.bytes.load(), c.input.size()) << label;
        EXPECT_EQ(write.total.load(), c.input.size()) << label;
      }
    }
  }
}

TEST(sort_message_file, an_interruption_aborts_with_its_signal) {
  std::string input;
  for (int i = 0; i < 500; ++i)
    input += msg(std::to_string(i), "10-Jan-91  10:00:00", "S", "x\r\n");
  for (unsigned workers : {1u, 4u}) {
    // Sets the variable directly instead of raising a signal, so the sort finds the interruption
    // already pending when it starts.
    detail::interrupt_signal = SIGTERM;
    int signal = 0;
    try {
      sort_settings options;
      options.workers = workers;
      sorted(input, options);
    } catch (const interruption& e) {
      // Stays 0 when the sort finishes normally, which fails the check below.
      signal = e.signal();
    }
    // The variable outlives the sort: left set, it would interrupt later sorts in this process as
    // well.
    detail::interrupt_signal = 0;
    EXPECT_EQ(signal, SIGTERM) << workers;
  }
}

// Needs no output descriptor, since checking gives an answer and no new file. The directory again
// comes before the area that uses it.
order_check checked(const std::string& input, thread_order order, std::size_t budget) {
  temp_dir dir;
  work_area area(dir.path());
  int in = memory_file(input);
  sort_progress progress;
  sort_settings options;
  options.order = order;
  options.memory_budget = budget;
  order_check result = check_message_file(in, "in", area, progress, options);
  testing::close_descriptor(in);
  return result;
}

TEST(check_message_file, tells_whether_sorting_would_move_a_message) {
  std::string a1 = msg("1", "10-Jan-91  10:00:00", "A", "x\r\n");
  std::string a2 = msg("2", "12-Jan-91  10:00:00", "A", "x\r\n");
  std::string b1 = msg("3", "11-Jan-91  10:00:00", "B", "x\r\n");
  // The same messages can be in order for one thread_order and not for another. Thread A ends on
  // 12-Jan and thread B on 11-Jan, so a1, a2, b1 is right by first message, but by newest B must
  // lead. The preamble does not count, as only the places of messages matter.
  const struct {
    const char* what;
    std::string input;
    thread_order order;
    bool in_order;
  } cases[] = {
      {"sorted", "pre\n" + a1 + a2 + b1, thread_order::first, true},
      {"a thread split", a1 + b1 + a2, thread_order::first, false},
      {"dates backwards", a2 + a1, thread_order::first, false},
      {"by newest, B before A", a1 + a2 + b1, thread_order::newest, false},
      {"by newest", b1 + a1 + a2, thread_order::newest, true},
      {"no message", "text", thread_order::first, true},
  };
  for (const auto& c : cases) {
    for (std::size_t budget : {std::size_t{96} << 20, std::size_t{1}}) {
      order_check r = checked(c.input, c.order, budget);
      EXPECT_EQ(r.in_order, c.in_order) << c.what << ", budget " << budget;
    }
  }
  // What sorting gives is in order by definition.
  std::string sample = source("examples/FORUM.ato");
  // The sample must be out of order to begin with, or the next line would prove nothing about
  // sorting.
  EXPECT_FALSE(checked(sample, thread_order::first, 1 << 20).in_order);
  EXPECT_TRUE(checked(sorted(sample), thread_order::first, 1 << 20).in_order);
  for (thread_order order : {thread_order::oldest, thread_order::newest}) {
    sort_settings options;
    options.order = order;
    // Check and sort must use the same order, and the one-byte budget takes the check through the
    // spilled path.
    EXPECT_TRUE(checked(sorted(sample, options), order, 1).in_order) << int(order);
  }
}

TEST(list_message_threads, lists_every_thread_in_the_chosen_order) {
  // Year 01 counts as 2001, so Alpha runs from 1991 to 2001, although "010111100000" is the
  // smaller text. Beta lies wholly in 1989 and comes first by oldest and by newest. Its dates also
  // show that month outranks day: 12-Jan is before 11-Feb.
  std::string input = msg("1", "10-Jan-91  10:00:00", "#Alpha", "x\r\n") +
                      msg("2", "12-Jan-89  10:00:00", "#Beta", "x\r\n") +
                      msg("3", "11-Jan-01  10:00:00", "#1-Alpha", "x\r\n") +
                      msg("4", "11-Feb-89  10:00:00", "#2-Beta", "x\r\n");
  const struct {
    thread_order order;
    std::string expected;
  } cases[] = {
      {thread_order::first,
       "1 2 910110100000 010111100000 Alpha\n2 2 890112100000 890211100000 Beta\n"},
      {thread_order::oldest,
       "2 2 890112100000 890211100000 Beta\n1 2 910110100000 010111100000 Alpha\n"},
      {thread_order::newest,
       "2 2 890112100000 890211100000 Beta\n1 2 910110100000 010111100000 Alpha\n"},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    work_area area(dir.path());
    int in = memory_file(input);
    sort_progress progress;
    sort_settings options;
    options.order = c.order;
    options.workers = 3;
    // Scan tasks of five bytes split headers and subjects between workers, so the numbers and keys
    // must come out right across task borders.
    options.scan_chunk_bytes = 5;
    std::string listed;
    scan_summary scan =
        list_message_threads(in, "in", area, progress, options, [&](const thread_listing& t) {
          // The dates are taken as 12 characters with an explicit length, so no terminating zero
          // is needed: 10-Jan-91 10:00:00 reads 910110100000, year first and seconds last.
          listed += std::to_string(t.thread) + " " + std::to_string(t.messages) + " " +
                    std::string(t.oldest.data(), 12) + " " + std::string(t.newest.data(), 12) +
                    " " + std::string(t.subject_key) + "\n";
        });
    testing::close_descriptor(in);
    EXPECT_EQ(scan.threads, 2u);
    EXPECT_EQ(listed, c.expected) << int(c.order);
  }
}

}  // namespace
}  // namespace korvant
