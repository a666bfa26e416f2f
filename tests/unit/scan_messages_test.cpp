#include "index/scan_messages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "index/message_index.h"
#include "platform/run_abort.h"
#include "platform/signals.h"
#include "support/guarded_bytes.h"
#include "support/memory_file.h"
#include "support/temp_dir.h"

namespace korvant {
namespace {

using testing::guarded_bytes;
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

// Everything a scan gives, in a form the old sequential scan can give too.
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

// Counts what a scan tells its progress interface.
class recording_progress : public run_progress {
 public:
  void scan_started() override { calls += "started;"; }
  void scan_done(const scan_summary& s) override {
    calls += "done;";
    done_messages = s.messages;
  }
  std::string calls;
  std::uint64_t done_messages = 0;
};

scan_result scan(const std::string& bytes, unsigned workers, std::size_t chunk_bytes,
                 std::size_t budget = std::size_t{1} << 30) {
  temp_dir dir;
  work_area area(dir.path());
  record_store store(area, budget);
  guarded_bytes file(bytes);
  recording_progress progress;
  scan_result r;
  scan_summary s = scan_messages(file.data(), file.size(), store, progress,
                                 scan_options{workers, chunk_bytes}, &r.keys);
  store.for_each_batch(1000, [&](std::span<const message_record> batch) {
    for (const message_record& m : batch) {
      r.messages.push_back(
          {m.offset, m.length, m.thread(), m.lone_lf(), std::string(m.date.begin(), m.date.end())});
    }
  });
  EXPECT_EQ(s.messages, r.messages.size());
  EXPECT_EQ(progress.calls, "started;done;");
  EXPECT_EQ(progress.done_messages, s.messages);
  EXPECT_EQ(progress.messages_found.load(), s.messages);
  EXPECT_EQ(progress.bytes_done.load(), s.input_end);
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

// What the sequential scan that reads the file through a descriptor finds.
scan_result old_scan(const std::string& bytes) {
  temp_dir dir;
  work_area area(dir.path());
  work_file& tp1 = area.create();
  work_file& tp2 = area.create();
  console screen(console::mode::silent);
  progress_rows rows(screen);
  screen.scrinit();
  int fd = testing::memory_file(bytes);
  piece_reader reader(fd, "backup", 4096);
  message_index index(tp1, tp2);
  scan_summary s = readmsgs(reader, index, rows);
  scan_result r;
  r.threads = index.threads();
  r.preamble_end = s.preamble_end;
  r.preamble_lone_lf = s.preamble_lone_lf;
  r.input_end = s.input_end;
  r.file_end = bytes.size();
  // The screen's subject is the scanner's, at the last completed header.
  ::lseek(fd, 0, SEEK_SET);
  piece_reader again(fd, "backup");
  header_scanner scanner;
  piece p;
  while (again.next(p)) {
    if (scanner.scan(p)) r.last_subject = std::string(scanner.completed().thrstr);
  }
  ::close(fd);
  tp2.rewind();
  sort_record sr;
  while (tp2.read(&sr, sizeof sr) == sizeof sr) {
    r.messages.push_back({sr.offset, sr.length, static_cast<std::uint32_t>(sr.thread),
                          sr.lone_lf != 0, std::string(sr.daterec.begin(), sr.daterec.end())});
  }
  tp1.rewind();
  std::string list;
  char c;
  while (tp1.read(&c, 1) == 1) list += c;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t lf = list.find('\n', at);
    r.keys.push_back(list.substr(at, lf - at));
    at = lf + 1;
  }
  return r;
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

std::string message(const std::string& number, const std::string& date, const std::string& subject,
                    const std::string& body = "text\r\n") {
  return "#: " + number + " S8/Tech\r\n    " + date + "\r\nSb: " + subject +
         "\r\nFm: A 1,1\r\nTo: all\r\n\r\n" + body + "\r\n";
}

const std::string l79(79, 'x');

struct hostile_case {
  const char* what;
  std::string input;
};

// Inputs whose chunk borders fall where the state before them matters.
const hostile_case hostile_cases[] = {
    {"empty", ""},
    {"no header at all", "just text\r\nmore text\nand a lone CR\r"},
    {"one header", message("1", "10-Jan-91  10:00:00", "A")},
    {"a preamble with a lone LF", "intro\nmore\r\n" + message("1", "10-Jan-91  10:00:00", "A") +
                                      message("2", "11-Jan-91  10:00:00", "B")},
    {"the month carried from message to message",
     message("1", "10-Jun-91  10:00:00", "A") + message("2", "11-Xyz-91  10:00:00", "B") +
         message("3", "12-abc-91  10:00:00", "A") + message("4", "13-Jul-91  10:00:00", "B") +
         message("5", "14-?!?-91  10:00:00", "C")},
    {"the month carried from an incomplete header",
     "#: 9 S8\r\n    01-Oct-90  09:00:00\r\nSb: lost\r\n" +
         message("1", "10-Xyz-91  10:00:00", "A")},
    {"a date line after the subject (older layout)",
     "#: 1 Sec. 0\r\nSb: Old\r\n   24-Oct-83  01:29:44\r\nFm: B\r\nTo: C\r\n\r\nbody\r\n" +
         message("2", "10-Xyz-91  10:00:00", "Old")},
    {"no date line: the # line is parsed", "#: 1 S11/Tandy 600\r\nSb: A\r\nFm: B\r\nTo: C\r\n" +
                                               message("2", "10-Jan-91  10:00:00", "A")},
    {"a header that never completes travels with the message before",
     message("1", "10-Jan-91  10:00:00", "A") +
         "#: 9 S8/Tech\r\n    11-Feb-91\r\nSb: lost\r\n\r\n" +
         message("2", "12-Mar-91  10:00:00", "B")},
    {"# pieces inside a body",
     message("1", "10-Jan-91  10:00:00", "A", "#2 was better\r\n# \r\n#\r\nreally\r\n") +
         message("2", "10-Jan-91  10:00:00", "A")},
    {"a continuation piece that begins with #",
     message("1", "10-Jan-91  10:00:00", "A", l79 + "#: 2 x\r\n    11-Feb-91  01:02:03\r\n") +
         "Sb: B\r\nFm: C\r\nTo: D\r\n" + l79 + l79 + "#x\r\n"},
    {"long lines of 78, 79, 80 and 200 characters",
     message("1", "10-Jan-91  10:00:00", "A",
             std::string(78, 'a') + "\r\n" + l79 + "\r\n" + std::string(80, 'b') + "\r\n" +
                 std::string(200, 'c') + "\n" + l79 + "\n") +
         message("2", "10-Jan-91  10:00:00", std::string(90, 'S'))},
    {"runs of lone LFs and CR LFs", message("1", "10-Jan-91  10:00:00", "A", "\n\n\n\r\n\r\n\n") +
                                        message("2", "10-Jan-91  10:00:00", "B", "\r\n\r\n\r\n") +
                                        message("3", "10-Jan-91  10:00:00", "C", "\r\r\n\n\r")},
    {"lone LFs inside a header", "#: 1 S8/Tech\n    10-Jan-91  10:00:00\nSb: A\nFm: B\nTo: C\n" +
                                     message("2", "10-Jan-91  10:00:00", "A")},
    {"a Ctrl-Z ends the input",
     message("1", "10-Jan-91  10:00:00", "A") + "\x1a" + message("2", "10-Jan-91  10:00:00", "B")},
    {"a Ctrl-Z inside a header", message("1", "10-Jan-91  10:00:00", "A") + "#: 2 S8\r\nSb: B\x1a"},
    {"a Ctrl-Z right after a line end, then more Ctrl-Z",
     message("1", "10-Jan-91  10:00:00", "A") + "\x1a\x1a\r\n\x1a"},
    {"a Ctrl-Z first", "\x1a" + message("1", "10-Jan-91  10:00:00", "A")},
    {"the last line without line end",
     message("1", "10-Jan-91  10:00:00", "A") + "#: 2 a\r\n d\r\nSb: B\r\nFm: C\r\nTo: D"},
    {"NUL and bytes above 127", message("1", "10-Jan-91  10:00:00", std::string("\xe9t\xe9 \0x", 6),
                                        std::string("\0\0\r\n\xff\r\n", 7))},
    {"one piece makes several transitions", "#  \r\nxb: Subj\r\nxm:\r\nxo:\r\n#  \nb: \nm:\no:"},
    {"subjects without letters share a thread", message("1", "10-Jan-91  10:00:00", "#123") +
                                                    message("2", "10-Jan-91  10:00:00", "A") +
                                                    message("3", "10-Jan-91  10:00:00", "456-789")},
    {"a subject of exactly 40 characters and one of 39",
     message("1", "10-Jan-91  10:00:00", std::string(36, 'Q')) +
         message("2", "10-Jan-91  10:00:00", std::string(35, 'R'))},
};

TEST(scan_messages, hand_made_hostile_inputs_give_the_old_result_for_every_split) {
  for (const hostile_case& c : hostile_cases) {
    scan_result reference = scan_whole(c.input);
    ASSERT_EQ(reference, old_scan(c.input)) << c.what;
    expect_same_for_every_split(c.input, reference, c.what);
  }
}

TEST(scan_messages, hand_made_hostile_inputs_give_the_same_result_wherever_the_borders_fall) {
  // Chunk sizes from 1 to the input's size move the first border through every line. The
  // join is the same with one worker, which is quicker for thousands of tiny scans; every
  // fifth size runs in parallel as well.
  for (const hostile_case& c : hostile_cases) {
    scan_result reference = scan_whole(c.input);
    for (std::size_t chunk = 1; chunk <= c.input.size(); ++chunk) {
      unsigned workers = chunk % 5 == 0 ? 3 : 1;
      ASSERT_EQ(scan(c.input, workers, chunk), reference)
          << c.what << ": " << workers << " workers, chunks of " << chunk;
    }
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

TEST(scan_messages, random_hostile_inputs_give_the_old_result_for_every_split) {
  std::size_t found = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    std::string input = random_input(seed, 150);
    scan_result reference = scan_whole(input);
    ASSERT_EQ(reference, old_scan(input)) << "seed " << seed;
    found += reference.messages.size();
    expect_same_for_every_split(input, reference, "seed " + std::to_string(seed), seed);
  }
  EXPECT_GT(found, 100u) << "the inputs hold too few complete headers to show anything";
}

TEST(scan_messages, many_chunks_pass_through_the_ring_of_slots) {
  // Thousands of chunks per worker, records spilled to a work file on the way.
  std::string input;
  for (int i = 0; i < 3000; ++i) {
    input += message(std::to_string(i), "10-Jan-91  10:00:00", "Subject " + std::to_string(i % 97),
                     i % 5 == 0 ? "a\nb\r\n" : "body\r\n");
  }
  scan_result reference = scan_whole(input);
  ASSERT_EQ(reference, old_scan(input));
  for (unsigned workers : {2u, 5u, 16u}) {
    EXPECT_EQ(scan(input, workers, 200), reference) << workers << " workers";
    EXPECT_EQ(scan(input, workers, 200, 100 * sizeof(message_record)), reference)
        << workers << " workers, spilled";
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> message_files() {
  std::vector<std::string> paths;
  const std::string source = KORVANT_SOURCE_DIR;
  for (const auto& entry : std::filesystem::directory_iterator(source + "/tests/fixtures")) {
    if (entry.path().extension() == ".ato") paths.push_back(entry.path().string());
  }
  paths.push_back(source + "/examples/FORUM.ato");
  const std::string corpus = source + "/../shared/corpus/real";
  if (std::filesystem::is_directory(corpus)) {
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      if (entry.path().extension() != ".md") paths.push_back(entry.path().string());
    }
  }
  return paths;
}

TEST(scan_messages, fixtures_sample_and_real_files_give_the_old_result_for_every_split) {
  std::vector<std::string> paths = message_files();
  ASSERT_GT(paths.size(), 10u);
  if (!std::filesystem::is_directory(std::string(KORVANT_SOURCE_DIR) + "/../shared/corpus/real")) {
    std::cerr << "The real forum files are not there; only the fixtures and the sample are read.\n";
  }
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string input = read_file(paths[i]);
    ASSERT_FALSE(input.empty()) << paths[i];
    scan_result reference = scan_whole(input);
    ASSERT_EQ(reference, old_scan(input)) << paths[i];
    expect_same_for_every_split(input, reference, paths[i], i + 1);
  }
}

TEST(scan_messages, a_generated_forum_file_gives_the_old_result) {
  temp_dir dir;
  std::string path = dir / "big.ato";
  std::string command =
      std::string(KORVANT_GENERATOR) + " --size 3000000 --threads 500 --seed 7 " + path;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string input = read_file(path);
  scan_result reference = scan_whole(input);
  ASSERT_EQ(reference, old_scan(input));
  EXPECT_EQ(reference.threads, 500u);
  EXPECT_EQ(scan(input, 4, 0), reference) << "the default chunks";
  EXPECT_EQ(scan(input, 8, 65536), reference) << "chunks of 64 KB";
  EXPECT_EQ(scan(input, 3, 4099, 1000 * sizeof(message_record)), reference) << "spilled";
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
      run_progress progress;
      detail::interrupt_signal = SIGINT;
      try {
        scan_messages(input.data(), input.size(), store, progress, scan_options{workers, chunk});
        ADD_FAILURE() << "no abort with " << workers << " workers, chunks of " << chunk;
      } catch (const run_abort& a) {
        EXPECT_EQ(a.signal(), SIGINT);
      }
      detail::interrupt_signal = 0;
    }
  }
}

}  // namespace
}  // namespace korvant
