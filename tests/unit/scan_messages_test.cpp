#include "index/scan_messages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "platform/piece.h"
#include "platform/signals.h"
#include "support/corpus.h"
#include "support/guarded_bytes.h"
#include "support/temp_dir.h"
#include "unit/generated_forum.h"

namespace korvant {
namespace {

using testing::guarded_bytes;
using testing::read_file;
using testing::temp_dir;

std::string shown(const std::string& bytes) {
  std::string s;
  for (unsigned char c : bytes) {
    if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c < 32 || c > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      s += hex;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s;
}

struct found_message {
  std::uint64_t offset;
  std::uint64_t length;
  std::uint32_t thread;
  bool lone_lf;
  std::string date;
  bool operator==(const found_message&) const = default;
};

std::ostream& operator<<(std::ostream& os, const found_message& m) {
  return os << "{@" << m.offset << " +" << m.length << " thread " << m.thread
            << (m.lone_lf ? " lone LF" : "") << " date \"" << shown(m.date) << "\"}";
}

// Everything a scan gives.
struct scan_result {
  std::vector<found_message> messages;
  std::uint64_t threads = 0;
  std::uint64_t preamble_end = 0;
  bool preamble_lone_lf = false;
  std::uint64_t input_end = 0;
  std::uint64_t file_end = 0;
  std::string last_subject;
  std::vector<std::string> keys;
  bool operator==(const scan_result&) const = default;
};

std::ostream& operator<<(std::ostream& os, const scan_result& r) {
  os << r.messages.size() << " messages, " << r.threads << " threads, preamble to "
     << r.preamble_end << (r.preamble_lone_lf ? " (lone LF)" : "") << ", input to " << r.input_end
     << " of " << r.file_end << ", last subject \"" << shown(r.last_subject) << "\"\n";
  for (const found_message& m : r.messages) os << "  " << m << "\n";
  for (const std::string& k : r.keys) os << "  key \"" << shown(k) << "\"\n";
  return os;
}

scan_result scan(const std::string& bytes, unsigned workers, std::size_t chunk_bytes,
                 std::size_t budget = std::size_t{1} << 30, std::uint64_t messages_from = 0) {
  temp_dir dir;
  work_area area(dir.path());
  record_store store(area, budget);
  guarded_bytes file(bytes);
  phase_counters progress;
  scan_result r;
  const sort_settings settings{
      .workers = workers, .messages_from = messages_from, .scan_chunk_bytes = chunk_bytes};
  worker_pool pool(scan_threads(settings));
  scan_summary s =
      scan_messages(file.data(), file.size(), store, pool, progress, settings, &r.keys);
  store.for_each_batch(1000, [&](std::span<const message_record> batch) {
    for (const message_record& m : batch) {
      r.messages.push_back(
          {m.offset, m.length, m.thread(), m.lone_lf(), std::string(m.date.begin(), m.date.end())});
    }
  });
  EXPECT_EQ(s.messages, r.messages.size());
  EXPECT_EQ(progress.messages.load(), s.messages);
  EXPECT_EQ(progress.bytes.load(), s.input_end);
  r.threads = s.threads;
  r.preamble_end = s.preamble_end;
  r.preamble_lone_lf = s.preamble_lone_lf;
  r.input_end = s.input_end;
  r.file_end = s.file_end;
  r.last_subject = s.last_subject;
  return r;
}

// The reference: one worker, one chunk.
scan_result scan_whole(const std::string& bytes) {
  return scan(bytes, 1, bytes.size() + 1);
}

// What any scan of `bytes` must give, whatever the headers in it: the preamble and the
// extents cover the text up to the first Ctrl-Z, one after the other; each extent begins with
// the "#" of a piece (at a line start or 79 characters after one); a lone-LF flag tells
// whether a line of its bytes ends in a lone LF; threads are numbered by first appearance.
void expect_consistent(const std::string& bytes, const scan_result& r, const std::string& what) {
  const std::uint64_t text_end = std::min(bytes.find('\x1a'), bytes.size());
  EXPECT_EQ(r.file_end, bytes.size()) << what;
  EXPECT_EQ(r.input_end, text_end) << what;
  auto has_lone_lf = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) {
      if (bytes[i] == '\n' && (i == from || bytes[i - 1] != '\r')) return true;
    }
    return false;
  };
  EXPECT_EQ(r.preamble_end, r.messages.empty() ? text_end : r.messages[0].offset) << what;
  EXPECT_EQ(r.preamble_lone_lf, has_lone_lf(0, r.preamble_end)) << what;
  std::uint64_t at = r.preamble_end;
  std::uint32_t threads = 0;
  for (const found_message& m : r.messages) {
    ASSERT_EQ(m.offset, at) << what << ": extents leave a gap or overlap at " << m;
    ASSERT_LE(m.offset + m.length, text_end) << what << ": " << m;
    ASSERT_TRUE(bytes[m.offset] == '#' || bytes.compare(m.offset, 4, " #: ") == 0)
        << what << ": " << m;
    std::uint64_t line_start = m.offset == 0 ? 0 : bytes.rfind('\n', m.offset - 1) + 1;
    EXPECT_EQ((m.offset - line_start) % piece::longest, 0u) << what << ": not a piece " << m;
    EXPECT_EQ(m.lone_lf, has_lone_lf(m.offset, m.offset + m.length)) << what << ": " << m;
    EXPECT_TRUE(m.thread >= 1 && m.thread <= threads + 1) << what << ": " << m;
    threads = std::max(threads, m.thread);
    at += m.length;
  }
  EXPECT_EQ(at, text_end) << what;
  EXPECT_EQ(r.threads, threads) << what;
  EXPECT_EQ(r.keys.size(), threads) << what;
}

// Every worker count and chunk size must give the reference's result. Chunks of one byte put
// a border at every line start; the others mix borders with longer runs. Each border costs
// the parallel scan two thread switches, so `rotation` (when not 0) picks one parallel worker
// count for the one-byte chunks of the input; one worker takes them all.
void expect_same_for_every_split(const std::string& bytes, const scan_result& reference,
                                 const std::string& what, std::uint64_t rotation = 0) {
  const unsigned worker_counts[] = {1, 2, 3, 8};
  const std::size_t chunk_sizes[] = {1, 7, 64, 100, 4096};
  for (unsigned workers : worker_counts) {
    for (std::size_t chunk : chunk_sizes) {
      if (rotation != 0 && chunk == 1 && workers > 1 &&
          workers != worker_counts[1 + rotation % 3]) {
        continue;
      }
      ASSERT_EQ(scan(bytes, workers, chunk), reference)
          << what << ": " << workers << " workers, chunks of " << chunk << " bytes";
    }
  }
}

// A message's header, up to the empty line that ends it.
std::string header(const std::string& number, const std::string& date, const std::string& subject) {
  return "#: " + number + " S8/Tech\r\n    " + date + "\r\nSb: " + subject +
         "\r\nFm: A 1,1\r\nTo: all\r\n\r\n";
}

std::string message(const std::string& number, const std::string& date, const std::string& subject,
                    const std::string& body = "text\r\n") {
  return header(number, date, subject) + body + "\r\n";
}

const std::string l79(79, 'x');
const std::string jan10 = "10-Jan-91  10:00:00";

// What the scan must find of one message: the bytes of its extent, its thread, whether a line
// of it ends in a lone LF, and its date key.
struct expected_message {
  std::string extent;
  std::uint32_t thread = 0;
  bool lone_lf = false;
  std::string date;
};

// An input given as the scan must divide it: the preamble, the messages' extents, and the
// bytes from the first Ctrl-Z on; then the rest of what the scan must tell.
struct hostile_case {
  // Members that a case may leave out are initialised here, or the compiler warns.
  const char* what;
  std::string preamble{};
  std::vector<expected_message> messages{};
  std::string from_ctrl_z{};
  bool preamble_lone_lf = false;
  std::vector<std::string> keys{};  // one per thread
  std::string last_subject{};

  std::string input() const {
    std::string bytes = preamble;
    for (const expected_message& m : messages) bytes += m.extent;
    return bytes + from_ctrl_z;
  }

  scan_result expected() const {
    scan_result r;
    r.preamble_end = preamble.size();
    std::uint64_t at = preamble.size();
    for (const expected_message& m : messages) {
      r.messages.push_back({at, m.extent.size(), m.thread, m.lone_lf, m.date});
      at += m.extent.size();
    }
    r.threads = keys.size();
    r.preamble_lone_lf = preamble_lone_lf;
    r.input_end = at;
    r.file_end = at + from_ctrl_z.size();
    r.last_subject = last_subject;
    r.keys = keys;
    return r;
  }
};

// Inputs whose chunk borders fall where the state before them matters. A date line is parsed
// into the date key as it stands, and so is every other piece from the "#" line to the
// subject: see parse_date for what odd pieces give.
const hostile_case hostile_cases[] = {
    {.what = "empty"},
    {.what = "no header at all",
     .preamble = "just text\r\nmore text\nand a lone CR\r",
     .preamble_lone_lf = true},
    {.what = "a # line that no header follows",
     .preamble = "just text\r\n#: 1 but nothing more\r\n"},
    {.what = "one header",
     .messages = {{message("1", jan10, "A"), 1, false, "910110100000"}},
     .keys = {"A"},
     .last_subject = "Sb: A\n"},
    {.what = "a preamble with a lone LF",
     .preamble = "intro\nmore\r\n",
     .messages = {{message("1", jan10, "A"), 1, false, "910110100000"},
                  {message("2", "11-Jan-91  10:00:00", "B"), 2, false, "910111100000"}},
     .preamble_lone_lf = true,
     .keys = {"A", "B"},
     .last_subject = "Sb: B\n"},
    {.what = "a reply names its thread after a reference",
     .messages = {{message("1", jan10, "#Thread A"), 1, false, "910110100000"},
                  {message("2", "11-Jan-91  10:00:00", "#Thread B"), 2, false, "910111100000"},
                  {message("3", "12-Jan-91  10:00:00", "#1-Thread A"), 1, false, "910112100000"}},
     .keys = {"Thread A", "Thread B"},
     .last_subject = "Sb: #1-Thread A\n"},
    {.what = "the month carried from message to message",
     .messages = {{message("1", "10-Jun-91  10:00:00", "A"), 1, false, "910610100000"},
                  {message("2", "11-Xyz-91  10:00:00", "B"), 2, false, "910611100000"},
                  {message("3", "12-abc-91  10:00:00", "A"), 1, false, "910612100000"},
                  {message("4", "13-Jul-91  10:00:00", "B"), 2, false, "910713100000"},
                  // No letter at all: the year is read from past the end, the day from ":0".
                  {message("5", "14-?!?-91  10:00:00", "C"), 3, false, "  07:0      "}},
     .keys = {"A", "B", "C"},
     .last_subject = "Sb: C\n"},
    {.what = "the month carried from an incomplete header",
     .preamble = "#: 9 S8\r\n    01-Oct-90  09:00:00\r\nSb: lost\r\n",
     .messages = {{message("1", "10-Xyz-91  10:00:00", "A"), 1, false, "911010100000"}},
     .keys = {"A"},
     .last_subject = "Sb: A\n"},
    // The 1983 layout: Sb: right after the "#" line, the date line after it, which gives the
    // date and puts its month in force.
    {.what = "a date line after the subject (1983 layout)",
     .messages =
         {{"#: 1 Sec. 0\r\nSb: Old\r\n   24-Oct-83  01:29:44\r\nFm: B\r\nTo: C\r\n\r\nbody\r\n", 1,
           false, "831024012944"},
          {message("2", "10-Xyz-91  10:00:00", "Old"), 1, false, "911010100000"}},
     .keys = {"Old"},
     .last_subject = "Sb: Old\n"},
    {.what = "the 1984 layout: a blank before #:",
     .messages = {{" #: 39109      Sec. 0 - Text, SIG\r\nSb: #39012-#The ACP Mystery\r\n    "
                   "27-Jun-84  10:24:45\r\nFm: A\r\nTo: B\r\n",
                   1, false, "840627102445"}},
     .keys = {"The ACP Mystery"},
     .last_subject = "Sb: #39012-#The ACP Mystery\n"},
    // Only the first piece of a date line's form counts, and only when nothing stood between
    // the "#" line and Sb: (else the date line before Sb: was the header's, as it always is).
    {.what = "a later date line counts only right after Sb: and only the first",
     .messages = {{"#: 1 Sec. 0\r\nSb: A\r\n 11-Feb-85 01:02:03 x\r\n   24-Oct-83  01:29:44\r\n"
                   "   25-Oct-83  01:29:44\r\nFm: B\r\nTo: C\r\n",
                   1, false, "831024012944"},
                  {"#: 2 S8\r\n    10-Jan-91  10:00:00\r\nSb: A\r\n   24-Oct-83  01:29:44\r\nFm: "
                   "B\r\nTo: C\r\n",
                   1, false, "910110100000"}},
     .keys = {"A"},
     .last_subject = "Sb: A\n"},
    {.what = "no date line: the # line is parsed",
     .messages = {{"#: 1 S11/Tandy 600\r\nSb: A\r\nFm: B\r\nTo: C\r\n", 1, false, "Ta   160    "},
                  {message("2", jan10, "A"), 1, false, "910110100000"}},
     .keys = {"A"},
     .last_subject = "Sb: A\n"},
    {.what = "a header that never completes travels with the message before",
     .messages = {{message("1", jan10, "A") + "#: 9 S8/Tech\r\n    11-Feb-91\r\nSb: lost\r\n\r\n",
                   1, false, "910110100000"},
                  {message("2", "12-Mar-91  10:00:00", "B"), 2, false, "910312100000"}},
     .keys = {"A", "B"},
     .last_subject = "Sb: B\n"},
    {.what = "a preamble, an incomplete header, and a last line that a Ctrl-Z cuts",
     .preamble = "Captured on 1 May\r\n\r\n",
     .messages = {{message("1", jan10, "A", "#2 was better\r\nreally\r\n") +
                       "#: 9 S8/Tech\r\n    11-Jan-91  10:00:00\r\nSb: lost\r\n\r\n",
                   1, false, "910110100000"},
                  {message("2", "12-Jan-91  10:00:00", "B") + "no line end", 2, false,
                   "910112100000"}},
     .from_ctrl_z = "\x1a"
                    "after",
     .keys = {"A", "B"},
     .last_subject = "Sb: B\n"},
    {.what = "# pieces inside a body",
     .messages = {{message("1", jan10, "A", "#2 was better\r\n# \r\n#\r\nreally\r\n"), 1, false,
                   "910110100000"},
                  {message("2", jan10, "A"), 1, false, "910110100000"}},
     .keys = {"A"},
     .last_subject = "Sb: A\n"},
    {.what = "a continuation piece that begins with #",
     .messages = {{header("1", jan10, "A") + l79, 1, false, "910110100000"},
                  // The empty line after the date line is parsed last: blanks, the month kept.
                  {"#: 2 x\r\n    11-Feb-91  01:02:03\r\n\r\nSb: B\r\nFm: C\r\nTo: D\r\n" + l79 +
                       l79 + "#x\r\n",
                   2, false, "  02        "}},
     .keys = {"A", "B"},
     .last_subject = "Sb: B\n"},
    {.what = "long lines of 78, 79, 80 and 200 characters",
     .messages = {{message("1", jan10, "A",
                           std::string(78, 'a') + "\r\n" + l79 + "\r\n" + std::string(80, 'b') +
                               "\r\n" + std::string(200, 'c') + "\n" + l79 + "\n"),
                   1, true, "910110100000"},
                  {message("2", jan10, std::string(90, 'S')), 2, false, "910110100000"}},
     .keys = {"A", std::string(30, 'S')},
     // The subject piece holds 79 characters and no line end.
     .last_subject = "Sb: " + std::string(36, 'S')},
    {.what = "runs of lone LFs and CR LFs",
     .messages = {{message("1", jan10, "A", "\n\n\n\r\n\r\n\n"), 1, true, "910110100000"},
                  {message("2", jan10, "B", "\r\n\r\n\r\n"), 2, false, "910110100000"},
                  {message("3", jan10, "C", "\r\r\n\n\r"), 3, true, "910110100000"}},
     .keys = {"A", "B", "C"},
     .last_subject = "Sb: C\n"},
    {.what = "lone LFs inside a header",
     .messages = {{"#: 1 S8/Tech\n    10-Jan-91  10:00:00\nSb: A\nFm: B\nTo: C\n", 1, true,
                   "910110100000"},
                  {message("2", jan10, "A"), 1, false, "910110100000"}},
     .keys = {"A"},
     .last_subject = "Sb: A\n"},
    {.what = "a Ctrl-Z ends the input",
     .messages = {{message("1", jan10, "A"), 1, false, "910110100000"}},
     .from_ctrl_z = "\x1a" + message("2", jan10, "B"),
     .keys = {"A"},
     .last_subject = "Sb: A\n"},
    {.what = "a Ctrl-Z inside a header",
     .messages = {{message("1", jan10, "A") + "#: 2 S8\r\nSb: B", 1, false, "910110100000"}},
     .from_ctrl_z = "\x1a",
     .keys = {"A"},
     .last_subject = "Sb: A\n"},
    {.what = "a Ctrl-Z right after a line end, then more Ctrl-Z",
     .messages = {{message("1", jan10, "A"), 1, false, "910110100000"}},
     .from_ctrl_z = "\x1a\x1a\r\n\x1a",
     .keys = {"A"},
     .last_subject = "Sb: A\n"},
    {.what = "a Ctrl-Z first", .from_ctrl_z = "\x1a" + message("1", jan10, "A")},
    {.what = "the last line without line end",
     .messages = {{message("1", jan10, "A"), 1, false, "910110100000"},
                  {"#: 2 a\r\n d\r\nSb: B\r\nFm: C\r\nTo: D", 2, false, "  01        "}},
     .keys = {"A", "B"},
     .last_subject = "Sb: B\n"},
    {.what = "NUL and bytes above 127",
     .messages = {{message("1", jan10, std::string("\xe9t\xe9 \0x", 6),
                           std::string("\0\0\r\n\xff\r\n", 7)),
                   1, false, "910110100000"}},
     .keys = {std::string("t\xe9 \0x", 5)},
     .last_subject = std::string("Sb: \xe9t\xe9 \0x\n", 11)},
    {.what = "one piece makes several transitions",
     .messages = {{"#  \r\nxb: Subj\r\nxm:\r\nxo:\r\n#  \nb: \nm:\no:", 1, true, "    #       "}},
     .keys = {"Subj"},
     .last_subject = "xb: Subj\n"},
    {.what = "subjects without letters share a thread",
     .messages = {{message("1", jan10, "#123"), 1, false, "910110100000"},
                  {message("2", jan10, "A"), 2, false, "910110100000"},
                  {message("3", jan10, "456-789"), 1, false, "910110100000"}},
     .keys = {"", "A"},
     .last_subject = "Sb: 456-789\n"},
    {.what = "a subject of exactly 40 characters and one of 39",
     .messages = {{message("1", jan10, std::string(36, 'Q')), 1, false, "910110100000"},
                  {message("2", jan10, std::string(35, 'R')), 2, false, "910110100000"}},
     .keys = {std::string(30, 'Q'), std::string(30, 'R')},
     .last_subject = "Sb: " + std::string(35, 'R') + "\n"},
};

TEST(scan_messages, hand_made_hostile_inputs_give_their_expected_result_for_every_split) {
  for (const hostile_case& c : hostile_cases) {
    const std::string input = c.input();
    const scan_result expected = c.expected();
    ASSERT_EQ(scan_whole(input), expected) << c.what;
    expect_same_for_every_split(input, expected, c.what);
  }
}

TEST(scan_messages, hand_made_hostile_inputs_give_the_same_result_wherever_the_borders_fall) {
  // Chunk sizes from 1 to the input's size move the first border through every line. The
  // join is the same with one worker, which is quicker for thousands of tiny scans; every
  // fifth size runs in parallel as well.
  for (const hostile_case& c : hostile_cases) {
    const std::string input = c.input();
    const scan_result expected = c.expected();
    for (std::size_t chunk = 1; chunk <= input.size(); ++chunk) {
      unsigned workers = chunk % 5 == 0 ? 3 : 1;
      ASSERT_EQ(scan(input, workers, chunk), expected)
          << c.what << ": " << workers << " workers, chunks of " << chunk;
    }
  }
}

// The text before `messages_from` comes before the first message whatever it holds (the
// joined preambles of merged captures): a header there makes no message, and its lone LF
// counts for that text, wherever the chunks' borders fall.
TEST(scan_messages, text_before_where_the_messages_start_makes_no_message) {
  const std::string preambles =
      "#: 1 S1/x\r\n    31-Dec-91  10:00:00\r\nSb: Cut\r\nFm: X\nTo: everybody\r\n";
  const std::string messages = message("2", jan10, "A") + message("3", jan10, "B");
  const std::string input = preambles + messages;
  ASSERT_EQ(scan_whole(input).messages.size(), 3u);  // the preambles' join makes a message
  scan_result expected = scan_whole(messages);
  for (found_message& m : expected.messages) m.offset += preambles.size();
  expected.preamble_end = preambles.size();
  expected.preamble_lone_lf = true;
  expected.input_end = expected.file_end = input.size();
  for (std::size_t chunk = 1; chunk <= input.size(); ++chunk) {
    for (unsigned workers : {1u, 3u}) {
      ASSERT_EQ(scan(input, workers, chunk, std::size_t{1} << 30, preambles.size()), expected)
          << workers << " workers, chunks of " << chunk;
    }
  }
}

TEST(scan_messages, thread_numbers_pass_999) {
  std::string input;
  for (int i = 1; i <= 1001; ++i) {
    input += message(std::to_string(i), jan10, "Subject " + std::to_string(i));
  }
  input += message("9999", jan10, "Subject 10");
  for (unsigned workers : {1u, 4u}) {
    scan_result r = scan(input, workers, 997);
    ASSERT_EQ(r.messages.size(), 1002u) << workers;
    EXPECT_EQ(r.messages[9].thread, 10u) << workers;
    EXPECT_EQ(r.messages[99].thread, 100u) << workers;
    EXPECT_EQ(r.messages[1000].thread, 1001u) << workers;
    EXPECT_EQ(r.messages[1001].thread, 10u) << workers;
    EXPECT_EQ(r.threads, 1001u) << workers;
    EXPECT_EQ(r.keys[1000], "Subject 1001") << workers;
  }
}

TEST(scan_messages, carries_the_month_across_chunk_borders) {
  std::string input = message("1", "10-Jun-91  10:00:00", "A") +
                      message("2", "11-Xyz-91  10:00:00", "B") +
                      message("3", "12-Sep-91  10:00:00", "A") + std::string(5000, '.') + "\r\n" +
                      message("4", "13-Qrs-92  10:00:00", "B");
  for (unsigned workers : {1u, 4u}) {
    for (std::size_t chunk : {1u, 300u}) {
      scan_result r = scan(input, workers, chunk);
      ASSERT_EQ(r.messages.size(), 4u);
      EXPECT_EQ(r.messages[1].date, "910611100000") << workers << " workers, " << chunk;
      EXPECT_EQ(r.messages[3].date, "920913100000") << workers << " workers, " << chunk;
      EXPECT_EQ(r.keys, (std::vector<std::string>{"A", "B"}));
      EXPECT_EQ(r.last_subject, "Sb: B\n");
    }
  }
}

// Headers, some of them broken, among random lines made of the parts that headers are made
// of, with the line ends, long lines and Ctrl-Z of hostile files: every transition of the
// scanner happens somewhere near a chunk border.
std::string random_input(std::uint64_t seed, std::size_t blocks) {
  std::uint64_t s = seed * 0x9e3779b97f4a7c15ull + 1;
  auto next = [&](std::uint64_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s % n;
  };
  const char* months[] = {"Jan", "Jun", "Jul", "May", "Mar", "Dec", "Xyz", "jun", "J"};
  const char* subjects[] = {
      "Sb: #A subject", "Sb: #123-A subject", "Sb: B", "Sb: #1-#B", "Sb: 2400", "Sb: C", "Sb:",
      "xb: C"};
  const char* ends[] = {"\r\n", "\r\n", "\r\n", "\r\n", "\n", "\r", "\r\r\n"};
  auto date = [&] {
    return "    " + std::to_string(10 + next(18)) + "-" + months[next(9)] + "-" +
           std::to_string(80 + next(20)) + "  12:0" + std::to_string(next(10)) + ":00";
  };
  auto random_line = [&]() -> std::string {
    switch (next(10)) {
      case 0:
        return "#: " + std::to_string(next(1000)) + " S8/Tech";
      case 1:
        return date();
      case 2:
        return subjects[next(8)];
      case 3:
        return next(2) ? "Fm: Someone 1,2" : "To: all";
      case 4: {
        // A long line whose second or third piece may begin with "#".
        std::string line(70 + next(100), 'w');
        if (line.size() > 81 && next(2)) line.replace(79, 2, "#:");
        return line;
      }
      case 5:
        return next(3) == 0 ? "#x" : next(2) ? "#" : "# ";
      case 6:
        return std::string(next(5), ' ') + "body";
      default:
        return "";
    }
  };
  std::string out;
  auto add = [&](const std::string& line) { out += line + ends[next(7)]; };
  for (std::size_t i = 0; i < blocks; ++i) {
    if (next(3) == 0) {
      add(random_line());
    } else {
      // A header, perhaps the second piece of a long line, perhaps incomplete or disturbed.
      add((next(8) == 0 ? std::string(79, 'c') : "") + "#: " + std::to_string(i) + " S8/Tech");
      bool date_after = next(6) == 0;
      if (!date_after && next(8) != 0) add(date());
      std::string parts[] = {subjects[next(8)], "Fm: A 1,2", next(2) ? "To: all" : "To: B"};
      for (int k = 0; k < 3; ++k) {
        if (next(12) == 0) continue;
        if (next(10) == 0) add(random_line());
        add(parts[k]);
        if (k == 0 && date_after) add(date());
      }
      for (std::uint64_t body = next(4); body > 0; --body) add(random_line());
    }
    if (next(300) == 0) out += "\x1a";
  }
  if (next(2)) out += "To: tail without line end";
  return out;
}

TEST(scan_messages, random_hostile_inputs_give_a_consistent_result_for_every_split) {
  std::size_t found = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    std::string input = random_input(seed, 150);
    scan_result reference = scan_whole(input);
    expect_consistent(input, reference, "seed " + std::to_string(seed));
    found += reference.messages.size();
    expect_same_for_every_split(input, reference, "seed " + std::to_string(seed), seed);
  }
  EXPECT_GT(found, 100u) << "the inputs hold too few complete headers to show anything";
}

TEST(scan_messages, many_chunks_pass_through_the_ring_of_slots) {
  // Thousands of chunks per worker, records spilled to a work file on the way.
  hostile_case c{.what = "3000 messages"};
  for (int i = 0; i < 3000; ++i) {
    c.messages.push_back({message(std::to_string(i), jan10, "Subject " + std::to_string(i % 97),
                                  i % 5 == 0 ? "a\nb\r\n" : "body\r\n"),
                          static_cast<std::uint32_t>(i % 97 + 1), i % 5 == 0, "910110100000"});
    if (i < 97) c.keys.push_back("Subject " + std::to_string(i));
  }
  c.last_subject = "Sb: Subject " + std::to_string(2999 % 97) + "\n";
  const std::string input = c.input();
  const scan_result expected = c.expected();
  ASSERT_EQ(scan_whole(input), expected);
  for (unsigned workers : {2u, 5u, 16u}) {
    EXPECT_EQ(scan(input, workers, 200), expected) << workers << " workers";
    EXPECT_EQ(scan(input, workers, 200, 100 * sizeof(message_record)), expected)
        << workers << " workers, spilled";
  }
}

std::vector<std::string> message_files() {
  std::vector<std::string> paths;
  const std::string source = KORVANT_SOURCE_DIR;
  for (const auto& entry : std::filesystem::directory_iterator(source + "/tests/fixtures")) {
    if (entry.path().extension() == ".ato") paths.push_back(entry.path().string());
  }
  paths.push_back(source + "/examples/FORUM.ato");
  if (testing::corpus_present()) {
    for (const auto& entry : std::filesystem::directory_iterator(testing::corpus_dir())) {
      if (entry.path().extension() != ".md") paths.push_back(entry.path().string());
    }
  }
  return paths;
}

// Their sorted files are checked byte for byte in sort_pipeline_test.cpp.
TEST(scan_messages, fixtures_sample_and_real_files_give_a_consistent_result_for_every_split) {
  std::vector<std::string> paths = message_files();
  ASSERT_GT(paths.size(), 10u);
  if (!testing::corpus_present()) {
    std::cerr << "The real forum files are not at " << testing::corpus_dir()
              << "; only the fixtures and the sample are read.\n";
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string input = read_file(paths[i]);
    ASSERT_FALSE(input.empty()) << paths[i];
    scan_result reference = scan_whole(input);
    expect_consistent(input, reference, paths[i]);
    expect_same_for_every_split(input, reference, paths[i], i + 1);
  }
}

TEST(scan_messages, a_generated_forum_file_gives_the_messages_its_generator_wrote) {
  temp_dir dir;
  const testing::generated_forum forum =
      testing::generate_forum(dir, {"--size", "3000000", "--threads", "500", "--seed", "7"});
  const std::string& input = forum.bytes;
  std::vector<found_message> written;
  for (const testing::generated_message& m : forum.messages) {
    written.push_back({m.offset, m.length, m.thread, false, m.date});
  }
  scan_result reference = scan_whole(input);
  ASSERT_EQ(reference.messages.size(), written.size());
  for (std::size_t i = 0; i < written.size(); ++i) {
    ASSERT_EQ(reference.messages[i], written[i]) << "message " << i;
  }
  EXPECT_EQ(reference.threads, 500u);
  EXPECT_EQ(reference.preamble_end, 0u);
  EXPECT_EQ(reference.input_end, input.size());
  EXPECT_EQ(scan(input, 4, 0), reference) << "the default chunks";
  EXPECT_EQ(scan(input, 8, 65536), reference) << "chunks of 64 KB";
  EXPECT_EQ(scan(input, 3, 4099, 1000 * sizeof(message_record)), reference) << "spilled";
}

TEST(scan_messages, chunks_are_whole_multiples_of_2_mb_larger_for_fewer_workers) {
  // From a cold cache, chunks off the 2 MB boundaries of the page cache's largest pages cost
  // three times the system time.
  constexpr std::size_t mb = std::size_t{1} << 20;
  for (unsigned workers = 0; workers <= max_workers; ++workers) {
    const std::size_t bytes = chunk_bytes_for(workers);
    EXPECT_EQ(bytes % (2 * mb), 0u) << workers << " workers";
    EXPECT_GE(bytes, 2 * mb) << workers << " workers";
    EXPECT_LE(bytes, 8 * mb) << workers << " workers";
  }
  EXPECT_EQ(chunk_bytes_for(2), 8 * mb) << "few workers take large chunks";
  EXPECT_EQ(chunk_bytes_for(15), 2 * mb) << "many take small ones";
}

TEST(scan_messages, an_interruption_aborts_the_scan_with_its_signal) {
  // The flag is up before the scan starts: the first look at it, by the joiner or by a worker
  // within its first few thousand pieces, must end the scan, and every thread must stop.
  std::string input;
  for (int i = 0; i < 8000; ++i) input += message(std::to_string(i), "10-Jan-91  10:00:00", "S");
  for (unsigned workers : {1u, 4u}) {
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1000}, std::size_t{200000}}) {
      temp_dir dir;
      work_area area(dir.path());
      record_store store(area, 1 << 20);
      phase_counters progress;
      detail::interrupt_signal = SIGINT;
      try {
        const sort_settings settings{.workers = workers, .scan_chunk_bytes = chunk};
        worker_pool pool(scan_threads(settings));
        scan_messages(input.data(), input.size(), store, pool, progress, settings);
        ADD_FAILURE() << "no abort with " << workers << " workers, chunks of " << chunk;
      } catch (const interruption& e) {
        EXPECT_EQ(e.signal(), SIGINT);
      }
      detail::interrupt_signal = 0;
    }
  }
}

}  // namespace
}  // namespace korvant
