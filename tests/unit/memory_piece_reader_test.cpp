#include "platform/memory_piece_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/content_sum.h"
#include "platform/line_ends.h"
#include "support/guarded_bytes.h"

namespace korvant {
namespace {

struct read_piece {
  std::string fgets;
  std::uint64_t offset;
  std::uint32_t raw;
  bool operator==(const read_piece&) const = default;
};

std::ostream& operator<<(std::ostream& os, const read_piece& p) {
  std::string shown;
  for (char c : p.fgets)
    shown += c == '\n' ? std::string("\\n") : c == '\r' ? "\\r" : std::string(1, c);
  return os << "{\"" << shown << "\" @" << p.offset << " raw " << p.raw << "}";
}

const std::string l79(79, 'x');
const std::string l78(78, 'y');

struct pieces_case {
  const char* what;
  std::string input;
  std::vector<read_piece> expected;
};

const pieces_case cases[] = {
    {"empty file", "", {}},
    {"CR LF is one line end", "ab\r\ncd\r\n", {{"ab\n", 0, 4}, {"cd\n", 4, 4}}},
    {"a lone LF is a line end", "ab\ncd", {{"ab\n", 0, 3}, {"cd", 3, 2}}},
    {"a lone CR is a character", "a\rb\r\n", {{"a\rb\n", 0, 5}}},
    {"CR at the very end stays", "ab\r", {{"ab\r", 0, 3}}},
    {"CR CR LF keeps the first CR", "a\r\r\n", {{"a\r\n", 0, 4}}},
    {"Ctrl-Z ends the input",
     "ab\r\n\x1a"
     "cd\r\n",
     {{"ab\n", 0, 4}}},
    {"Ctrl-Z inside a line",
     "ab\x1a"
     "cd",
     {{"ab", 0, 2}}},
    {"NUL is a character", std::string("a\0b\r\n", 5), {{std::string("a\0b\n", 4), 0, 5}}},
    {"78 characters and the line end make one piece", l78 + "\r\n", {{l78 + "\n", 0, 80}}},
    {"79 characters give the line end a piece of its own",
     l79 + "\r\n",
     {{l79, 0, 79}, {"\n", 79, 2}}},
    {"79 characters before a lone LF", l79 + "\n", {{l79, 0, 79}, {"\n", 79, 1}}},
    {"a long line is cut every 79 characters",
     l79 + l79 + "ab\r\n",
     {{l79, 0, 79}, {l79, 79, 79}, {"ab\n", 158, 4}}},
    {"78 characters and a lone CR make 79", l78 + "\rz\r\n", {{l78 + "\r", 0, 79}, {"z\n", 79, 3}}},
    {"a final line without line end", "ab\r\ncd", {{"ab\n", 0, 4}, {"cd", 4, 2}}},
    {"empty lines", "\r\n\n\r\n", {{"\n", 0, 2}, {"\n", 2, 1}, {"\n", 3, 2}}},
};

constexpr std::uint64_t to_memory_end = ~std::uint64_t{0};

// The pieces of [begin, end) of `bytes`, read from memory that ends where `bytes` ends.
std::vector<read_piece> read_memory(const std::string& bytes, std::uint64_t begin = 0,
                                    std::uint64_t end = to_memory_end) {
  testing::guarded_bytes file(bytes);
  if (end == to_memory_end) end = file.size();
  memory_piece_reader reader(file.data(), file.size(), begin, end);
  std::vector<read_piece> pieces;
  piece p;
  while (reader.next(p)) pieces.push_back({p.fgets_text(), p.offset, p.raw_size});
  return pieces;
}

TEST(memory_piece_reader, reads_pieces_as_dos_text_mode_fgets_does) {
  for (const pieces_case& c : cases) {
    EXPECT_EQ(read_memory(c.input), c.expected) << c.what;
  }
}

TEST(memory_piece_reader, pieces_cover_every_byte_once) {
  std::string input = "#: 1\r\n" + l79 + l79 + "\r\n\nend\r";
  std::uint64_t next = 0;
  for (const read_piece& p : read_memory(input)) {
    EXPECT_EQ(p.offset, next) << p;
    next += p.raw;
  }
  EXPECT_EQ(next, input.size());
}

TEST(memory_piece_reader, gives_the_same_pieces_wherever_the_64_byte_blocks_fall) {
  // A first line of 1 to 64 bytes moves every later line end, CR LF pair and the Ctrl-Z
  // through each place of the blocks in which line ends are looked for.
  std::string input;
  for (int i = 0; i < 200; ++i) {
    input += std::string(i % 170, char('a' + i % 26)) + (i % 3 == 0 ? "\n" : "\r\n");
    if (i % 7 == 0) input += "\r";
  }
  input +=
      "tail\x1a"
      "ignored";
  const std::vector<read_piece> unmoved = read_memory(input);
  for (std::size_t shift = 1; shift <= 64; ++shift) {
    std::string first_line = std::string(shift - 1, '-') + "\n";
    std::vector<read_piece> expected = {{first_line, 0, static_cast<std::uint32_t>(shift)}};
    for (read_piece p : unmoved) {
      p.offset += shift;
      expected.push_back(p);
    }
    ASSERT_EQ(read_memory(first_line + input), expected) << "moved by " << shift;
  }
}

TEST(memory_piece_reader, text_ends_at_the_first_ctrl_z) {
  struct end_case {
    std::string input;
    std::uint64_t end;
  };
  const end_case ends[] = {{"", 0},
                           {"abc", 3},
                           {"\x1a", 0},
                           {"ab\r\n\x1a\x1a", 4},
                           {std::string(300, 'a') + "\x1a", 300}};
  for (const end_case& c : ends) {
    testing::guarded_bytes file(c.input);
    EXPECT_EQ(text_end(file.data(), file.size()), c.end) << c.input;
    memory_piece_reader reader(file.data(), file.size(), 0, file.size());
    for (piece p; reader.next(p);) {
    }
    EXPECT_EQ(reader.end(), c.end) << c.input;
    EXPECT_EQ(reader.ctrl_z_found(), c.end < c.input.size()) << c.input;
  }
}

TEST(memory_piece_reader, stops_at_the_first_ctrl_z_of_its_range_wherever_it_stands) {
  // A Ctrl-Z at every place of the first blocks and of later windows, in a long line or
  // right after a line end, read from every line start before it, whole or skipped; one
  // past the range's end belongs to the next range.
  std::string lines;
  for (int i = 0; i < 120; ++i) lines += std::string(i * 13 % 150, char('a' + i % 26)) + "\r\n";
  std::vector<std::uint64_t> line_starts = {0};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == '\n') line_starts.push_back(i + 1);
  }
  for (std::size_t z = 0; z < lines.size(); z += z < 300 ? 1 : 97) {
    std::string input = lines;
    input[z] = '\x1a';
    testing::guarded_bytes file(input);
    for (std::uint64_t begin : line_starts) {
      if (begin > z + 200) break;
      for (std::uint64_t end : {std::uint64_t{input.size()}, std::uint64_t{z}}) {
        if (end < begin) continue;
        const std::uint64_t expected_end = begin <= z && z < end ? z : end;
        memory_piece_reader reader(file.data(), file.size(), begin, end, '#');
        std::uint64_t covered = begin;
        for (piece p; (reader.skip_unmarked(), reader.next(p));) covered = p.offset + p.raw_size;
        ASSERT_EQ(reader.end(), expected_end)
            << "Ctrl-Z at " << z << ", [" << begin << ", " << end << ")";
        ASSERT_EQ(reader.ctrl_z_found(), expected_end < end) << "Ctrl-Z at " << z;
        ASSERT_EQ(reader.sum_read(), content_sum(input.data() + begin, expected_end - begin, begin))
            << "Ctrl-Z at " << z << ", [" << begin << ", " << end << ")";
        ASSERT_LE(covered, expected_end);
      }
    }
  }
}

TEST(memory_piece_reader, a_range_between_line_starts_holds_the_pieces_of_the_whole_pass) {
  // Lines of every length around 79 and 158, all three kinds of line end, a lone CR before an
  // LF's neighbour: every range that starts and ends at a line start.
  std::string input;
  for (int i = 0; i < 60; ++i) {
    input += std::string((i * 37) % 170, char('a' + i % 26));
    input += i % 3 == 0 ? "\n" : i % 3 == 1 ? "\r\n" : "\r\r\n";
    if (i % 7 == 0) input += "\r";
  }
  input += "last";
  const std::vector<read_piece> whole = read_memory(input);
  std::vector<std::uint64_t> line_starts = {0};
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\n') line_starts.push_back(i + 1);
  }
  for (std::uint64_t begin : line_starts) {
    for (std::uint64_t end : line_starts) {
      if (end < begin) continue;
      std::vector<read_piece> expected;
      for (const read_piece& p : whole) {
        if (p.offset >= begin && p.offset < end) expected.push_back(p);
      }
      ASSERT_EQ(read_memory(input, begin, end), expected) << "[" << begin << ", " << end << ")";
    }
  }
}

TEST(memory_piece_reader, never_reads_past_the_end_of_memory) {
  // The memory ends at an unreadable page: every length puts the end at another place of the
  // last 64-byte block, and the last piece needs its full 80 bytes of lookahead or not.
  for (std::size_t n = 0; n <= 200; ++n) {
    for (const char* tail : {"", "\r", "\r\n", "\n"}) {
      std::string input = std::string(n, 'x') + tail;
      std::vector<read_piece> pieces = read_memory(input);
      std::uint64_t covered = 0;
      for (const read_piece& p : pieces) covered += p.raw;
      EXPECT_EQ(covered, input.size()) << n << " characters and \"" << tail << "\"";
    }
  }
}

// Lines of every length around a block's 64 bytes and a piece's 79 characters, all three
// kinds of line end, marks and blanks before marks at the start of lines and of the pieces
// that long lines are cut into, and a CR LF pair on each side of a block border.
std::string lines_with_marks() {
  std::string input;
  std::uint32_t x = 7;
  for (int i = 0; i < 400; ++i) {
    x = x * 1103515245u + 12345u;
    const std::size_t length = (x >> 8) % 170;
    std::string line(length, char('a' + i % 26));
    for (std::size_t at = 0; at < length; at += 79) {
      if ((x >> (at % 13)) % 5 == 0) line[at] = '#';
      if ((x >> (at % 11)) % 7 == 0 && at + 1 < length) line[at] = ' ', line[at + 1] = '#';
    }
    input += line + ((x >> 20) % 3 == 0 ? "\n" : (x >> 20) % 3 == 1 ? "\r\n" : "\r\r\n");
  }
  return input;
}

TEST(memory_piece_reader, every_way_of_marking_blocks_gives_what_the_bytes_say) {
  // A Ctrl-Z now and then, so that some runs of blocks hold one and others none.
  std::string input = lines_with_marks() + "#";
  for (std::size_t at = 500; at < input.size(); at += 1300) input[at] = '\x1a';
  for (block_marker mark : usable_markers()) {
    for (std::size_t from = 0; from + 64 * 3 + 1 <= input.size(); from += 37) {
      const bool cr_before = from > 0 && input[from - 1] == '\r';
      block_marks got[3];
      const bool ctrl_z = mark(input.data() + from, 3, cr_before, input[from + 192], '#', got);
      ASSERT_EQ(ctrl_z, input.substr(from, 192).find('\x1a') != std::string::npos)
          << "from " << from;
      for (std::size_t i = 0; i < 3 * 64; ++i) {
        const std::size_t at = from + i;
        const bool lf = input[at] == '\n';
        const bool lone = lf && !(i == 0 ? cr_before : input[at - 1] == '\r');
        const bool marked = input[at] == '#' || (input[at] == ' ' && input[at + 1] == '#');
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        ASSERT_EQ((got[i / 64].lf & bit) != 0, lf) << "byte " << at;
        ASSERT_EQ((got[i / 64].lone_lf & bit) != 0, lone) << "byte " << at;
        ASSERT_EQ((got[i / 64].marked & bit) != 0, marked) << "byte " << at;
      }
    }
  }
}

// The pieces that a reader gives when it skips the unmarked ones, and whether a lone LF ended
// one of those skipped before each, against what reading every piece gives.
TEST(memory_piece_reader, skipping_unmarked_pieces_leaves_the_marked_ones_as_reading_gives_them) {
  const std::string input = lines_with_marks();
  for (std::uint64_t begin : {std::uint64_t{0}, input.find('\n', 1000) + 1}) {
    for (std::uint64_t end : {input.size(), input.rfind('\n', input.size() - 500) + 1}) {
      testing::guarded_bytes file(input);
      std::vector<std::pair<read_piece, bool>> expected, got;
      memory_piece_reader every(file.data(), file.size(), begin, end, '#');
      bool lone = false;
      for (piece p; every.next(p);) {
        if (p.size > 0 &&
            (p.text[0] == '#' || (p.text[0] == ' ' && p.size > 1 && p.text[1] == '#'))) {
          expected.push_back({{p.fgets_text(), p.offset, p.raw_size}, lone});
          lone = false;
        } else {
          lone |= p.lone_lf();
        }
      }
      memory_piece_reader skipping(file.data(), file.size(), begin, end, '#');
      for (;;) {
        const bool skipped_lone = skipping.skip_unmarked();
        piece p;
        if (!skipping.next(p)) {
          EXPECT_EQ(skipped_lone, lone) << "at the end of [" << begin << ", " << end << ")";
          break;
        }
        got.push_back({{p.fgets_text(), p.offset, p.raw_size}, skipped_lone});
      }
      ASSERT_EQ(got, expected) << "[" << begin << ", " << end << ")";
    }
  }
}

TEST(memory_piece_reader, the_sum_of_what_it_read_is_the_sum_of_its_bytes) {
  const std::string input = lines_with_marks();
  testing::guarded_bytes file(input);
  for (std::uint64_t begin : {std::uint64_t{0}, input.find('\n', 5000) + 1}) {
    memory_piece_reader reader(file.data(), file.size(), begin, input.size(), '#');
    for (piece p; (reader.skip_unmarked(), reader.next(p));) {
    }
    EXPECT_EQ(reader.sum_read(), content_sum(input.data() + begin, input.size() - begin, begin))
        << "from " << begin;
  }
}

}  // namespace
}  // namespace korvant
