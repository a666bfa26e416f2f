#include <random>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

// What the new file must be for an input without any complete header: the input up to its
// first Ctrl-Z with every line end written as CR LF, then the rest unchanged.
std::string as_dos_text(const std::string& input) {
  std::size_t end = std::min(input.find('\x1a'), input.size());
  std::string out;
  for (std::size_t i = 0; i < end; ++i) {
    if (input[i] == '\n' && (i == 0 || input[i - 1] != '\r')) out += '\r';
    out += input[i];
  }
  return out + input.substr(end);
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() % 256);
  return bytes;
}

struct hostile_case {
  const char* what;
  std::string input;
};

TEST_F(e2e, hostile_inputs_without_headers_come_back_whole) {
  std::string line_ends;
  for (int i = 0; i < 1000000; ++i) line_ends += i % 3 == 0 ? "\n" : "\r\n";
  const hostile_case cases[] = {
      {"random binary data", random_bytes(1 << 20, 1)},
      {"random data without Ctrl-Z",
       [] {
         std::string b = random_bytes(1 << 20, 2);
         for (char& c : b) c = c == '\x1a' ? 'z' : c;
         return b;
       }()},
      {"a single 100 MB line without line end", std::string(100 << 20, 'L')},
      {"nothing but line ends", line_ends},
      {"NUL bytes", std::string(5000, '\0') + "\r\n" + std::string(100, '\0')},
      {"a lone CR before Ctrl-Z",
       "text\r\x1a"
       "more"},
  };
  for (const hostile_case& c : cases) {
    write_file(dir / "H.ato", c.input);
    run_result r = run({"H"});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_TRUE(read_file(dir / "H.ato") == as_dos_text(c.input)) << c.what;
    EXPECT_TRUE(read_file(dir / "H.bak") == c.input) << c.what;
    EXPECT_TRUE(work_files().empty()) << c.what;
    std::filesystem::remove(dir / "H.bak");
  }
}

TEST_F(e2e, hundreds_of_thousands_of_tiny_messages) {
  std::string input;
  const int count = 300000;
  for (int i = 0; i < count; ++i) {
    input += "#: \nd\nSb: T" + std::to_string(i % 5000) + "\nFm:\nTo:\n";
  }
  write_file(dir / "T.ato", input);
  run_result r = run({"T"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, complete_screen("T.ato", count));
  std::string output = read_file(dir / "T.ato");
  EXPECT_EQ(output.size(), input.size() + 5 * count);  // every LF became CR LF
  EXPECT_EQ(output.substr(0, 52),
            "#: \r\nd\r\nSb: T0\r\nFm:\r\nTo:\r\n#: \r\nd\r\nSb: T0\r\nFm:\r\nTo:\r\n");
}

TEST_F(e2e, escape_bytes_in_a_subject_never_reach_the_terminal) {
  // The last subject is painted on row 7 before the closing text blanks the row; escape
  // bytes in it must not reach standard output at any moment.
  std::string input;
  for (int i = 1; i < 10000; ++i) input += "#: \r\nd\r\nSb: plain\r\nFm:\r\nTo:\r\n";
  std::string subject = "Sb: " + std::string(32, 'x') +
                        "\x1b]0\x1b[2J\x07\x1b[31m\x9b"
                        "1m";
  input += "#: \r\nd\r\n" + subject + "\r\nFm: a\r\nTo: b\r\n\r\nbody\x1b[0m\r\n";
  write_file(dir / "E.ato", input);
  run_result r = run({"E"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // The closing text blanks its row first: nothing of the long subject stays beside it.
  EXPECT_NE(r.out.find("\n√Reading in messages  (10000 messages to sort)\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  EXPECT_TRUE(read_file(dir / "E.ato") == input);

  // On a terminal the screen is drawn as it changes: only its own sequences may reach it.
  if (windows_layer) GTEST_SKIP() << "the rest runs on a pseudo-terminal, which Windows lacks";
  std::filesystem::remove(dir / "E.ato");
  std::filesystem::rename(dir / "E.bak", dir / "E.ato");
  run_options on_terminal;
  on_terminal.terminal = true;
  run_result live = run({"E"}, on_terminal);
  EXPECT_EQ(live.status, 0);
  for (std::size_t at = live.out.find('\x1b'); at != std::string::npos;
       at = live.out.find('\x1b', at + 1)) {
    std::size_t end = live.out.find_first_of("HJlh", at);
    ASSERT_NE(end, std::string::npos);
    std::string sequence = live.out.substr(at, end + 1 - at);
    bool ours = sequence == "\x1b[H" || sequence == "\x1b[2J" || sequence == "\x1b[?25l" ||
                sequence == "\x1b[?25h" ||
                sequence.find_first_not_of("0123456789;", 2) == sequence.size() - 1;
    EXPECT_TRUE(ours) << "foreign sequence at " << at;
  }
  EXPECT_EQ(live.out.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace korvant::testing
