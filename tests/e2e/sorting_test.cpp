#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

TEST_F(e2e, fixtures_sort_with_nothing_lost) {
  const char* cases[] = {
      "overview",           // threads by first message: M1, M3, M2
      "equal_dates",        // equal keys all kept, in file order
      "two_digit_years",    // 98, 99, then 00
      "hash_in_body",       // "#2 was better" stays in its message
      "preamble",           // the preamble stays first
      "incomplete_header",  // a header without To: travels with the message before it
      "last_line_without_line_end",
      "header_in_continuation",
      "lone_lf",
      "ctrl_z",         // the bytes from the Ctrl-Z on follow the last message
      "ctrl_z_at_end",  // a file that ends in one Ctrl-Z keeps it
      "no_complete_header",
      "old_layouts",  // 1983 and 1984 headers, shuffled: by their real dates
  };
  for (const char* name : cases) {
    write_file(dir / "IN.ato", fixture(std::string(name) + ".ato"));
    run_result r = run({"IN"});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    EXPECT_EQ(read_file(dir / "IN.ato"), fixture(std::string(name) + ".expected")) << name;
    EXPECT_EQ(read_file(dir / "IN.bak"), fixture(std::string(name) + ".ato")) << name;
    EXPECT_TRUE(work_files().empty()) << name;
    std::filesystem::remove(dir / "IN.bak");
  }
}

// The 1983 and 1984 layouts carry their date line after Sb:; -c and -l judge them by it.
TEST_F(e2e, old_header_layouts_are_judged_by_their_real_dates) {
  write_file(dir / "OLD.ato", fixture("old_layouts.ato"));
  EXPECT_EQ(run({"-c", "OLD"}).out, "OLD.ato: 5 messages in 2 threads, not in order.\n");
  EXPECT_EQ(run({"-l", "OLD"}).out,
            "1\t3\t1984-06-26 08:00:00\t1984-06-28 19:45:00\tThe ACP Mystery\n"
            "2\t2\t1983-10-23 22:10:05\t1983-10-24 01:29:44\tdidn't want to ask\n");
  EXPECT_EQ(run({"-q", "OLD"}).status, 0);
  run_result after = run({"-c", "OLD.ato"});
  EXPECT_EQ(after.out, "OLD.ato: 5 messages in 2 threads, in order.\n");
  EXPECT_EQ(after.status, 0);
}

TEST_F(e2e, the_sample_sorts_as_shipped) {
  const std::string sorted = read_file(source_dir() + "/examples/FORUM.sorted");
  write_file(dir / "FORUM.ato", sample());
  ASSERT_EQ(run({"FORUM"}).status, 0);
  EXPECT_EQ(read_file(dir / "FORUM.ato"), sorted);
  // Without a backup the sorted file takes the original's place, on every system (Windows
  // replaces no file that is open).
  write_file(dir / "NONE.ato", sample());
  run_result none = run({"--backup=none", "NONE"});
  EXPECT_EQ(none.status, 0) << none.out;
  EXPECT_EQ(read_file(dir / "NONE.ato"), sorted);
  EXPECT_FALSE(file_exists(dir / "NONE.bak"));
}

// Sorting a sorted file again changes nothing when its date lines are well formed.
TEST_F(e2e, sorting_again_changes_nothing) {
  generate({"--messages", "3000", "--threads", "300", "--seed", "5", dir / "G.ato"});
  write_file(dir / "F.ato", sample());
  for (const char* base : {"G", "F"}) {
    ASSERT_EQ(run({base}).status, 0);
    std::string once = read_file(dir / (std::string(base) + ".ato"));
    std::filesystem::rename(dir / (std::string(base) + ".bak"), dir / "first.bak");
    ASSERT_EQ(run({base}).status, 0);
    EXPECT_EQ(read_file(dir / (std::string(base) + ".ato")), once) << base;
    std::filesystem::remove(dir / (std::string(base) + ".bak"));
    std::filesystem::remove(dir / "first.bak");
  }
}

struct message_view {
  std::string subject_key;
  std::string date;  // yymmddhhmmss as the line shows it
  std::string text;
};

std::string key_of_subject(const std::string& line) {
  std::size_t j = 2;
  while (j < line.size() && !std::isalpha(static_cast<unsigned char>(line[j]))) ++j;
  return j < line.size() ? line.substr(j, 30) : "";
}

// Splits a generated file (clean headers only) into its messages.
std::vector<message_view> messages_of(const std::string& bytes) {
  std::vector<message_view> messages;
  for (const std::string& line : lines_of(bytes)) {
    if (line.rfind("#: ", 0) == 0) messages.push_back({});
    if (messages.empty()) continue;
    message_view& m = messages.back();
    if (line.rfind("Sb: ", 0) == 0) m.subject_key = key_of_subject(line);
    if (line.rfind("    ", 0) == 0 && m.date.empty() && line.size() >= 23) m.date = line;
    m.text += line + "\n";
  }
  return messages;
}

std::string sortable_date(const std::string& line) {
  static const std::map<std::string, std::string> months = {
      {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
      {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
  std::string yy = line.substr(11, 2);
  std::string century = yy >= "50" ? "19" : "20";
  return century + yy + months.at(line.substr(7, 3)) + line.substr(4, 2) + line.substr(15, 8);
}

// The new file holds the input's messages, whole, threads in order of first appearance and
// dates ascending within each thread.
TEST_F(e2e, generated_files_keep_every_message_in_thread_and_date_order) {
  for (const char* seed : {"1", "2", "3"}) {
    generate({"--messages", "4000", "--threads", "400", "--seed", seed, dir / "G.ato"});
    std::string input = read_file(dir / "G.ato");
    ASSERT_EQ(run({"G"}).status, 0);
    std::string output = read_file(dir / "G.ato");
    EXPECT_EQ(sorted_lines_of(input), sorted_lines_of(output)) << "seed " << seed;

    auto in_messages = messages_of(input), out_messages = messages_of(output);
    std::multiset<std::string> in_texts, out_texts;
    for (auto& m : in_messages) in_texts.insert(m.text);
    for (auto& m : out_messages) out_texts.insert(m.text);
    EXPECT_EQ(in_texts, out_texts) << "a message was cut or changed, seed " << seed;

    std::vector<std::string> first_seen;
    for (auto& m : in_messages) {
      if (std::find(first_seen.begin(), first_seen.end(), m.subject_key) == first_seen.end()) {
        first_seen.push_back(m.subject_key);
      }
    }
    std::vector<std::string> out_threads;
    std::map<std::string, std::string> last_date;
    for (auto& m : out_messages) {
      if (out_threads.empty() || out_threads.back() != m.subject_key) {
        out_threads.push_back(m.subject_key);
      }
      std::string date = sortable_date(m.date);
      EXPECT_LE(last_date[m.subject_key], date) << "seed " << seed << "\n" << m.text;
      last_date[m.subject_key] = date;
    }
    EXPECT_EQ(out_threads, first_seen) << "threads not together or out of order, seed " << seed;
    std::filesystem::remove(dir / "G.bak");
  }
}

}  // namespace
}  // namespace korvant::testing
