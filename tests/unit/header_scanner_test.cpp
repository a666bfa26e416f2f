#include "index/header_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvant {
namespace {

// The key is a plain array with no terminating zero, so the text is built from its two ends.
std::string key_text(const date_key& d) {
  return std::string(d.begin(), d.end());
}

struct date_case {
  const char* line;
  const char* expected;
};

// The key runs year, month, day, hour, minute, second, so that comparing text compares times. The
// expected keys fit a search for a letter: the day ends two places before it, the year starts four
// after it, and the time starts at the next digit. In the last case the letter is "S", which gives
// day "43", year "Ta" and hour "60".
TEST(parse_date, takes_date_and_time_from_the_date_line) {
  const date_case cases[] = {
      {"    15-Jun-91  09:05:07", "910615090507"},
      {"    15-Jul-91  09:05:07", "910715090507"},
      {"    15-Jan-91  09:05:07", "910115090507"},
      {"    01-Feb-89  23:59:59", "890201235959"},
      {"    02-Mar-00  00:00:01", "000302000001"},
      {"    03-May-99  12:00:00", "990503120000"},
      {"    04-Aug-84  10:24:45", "840804102445"},
      {"    05-Sep-84  10:24:45", "840905102445"},
      {"    06-Oct-84  10:24:45", "841006102445"},
      {"    07-Nov-84  10:24:45", "841107102445"},
      {"    08-Dec-84  10:24:45", "841208102445"},
      {"    09-Apr-84  10:24:45", "840409102445"},
      // The "#" line itself is parsed too; its "S" stands where a month would.
      {"#: 184443 S11/Tandy 600", "TaXX4360    "},
  };
  for (const date_case& c : cases) {
    date_key d;
    // Month digits that parse_date does not set stay visible as "XX".
    d.fill('X');
    parse_date(c.line, d);
    EXPECT_EQ(key_text(d), c.expected) << c.line;
  }
}

// Places before or after the text read as blanks. In "15-Jun-91 1" the hour is "1" and a blank,
// and minutes and seconds are blank. For "ab" the key fits a search that begins at index 2 and
// ends there at once: the day is then read at indexes -1 and 0, giving a blank and "a".
TEST(parse_date, reads_blanks_outside_the_text_and_stops_at_its_end) {
  const date_case cases[] = {
      {"", "  ??        "},
      {"ab", "  ?? a      "},
      {"    15-Jun-91", "910615      "},
      {"15-Jun-91 1", "9106151     "},
      {"  Jun", "  06        "},
      {"    15-jun-91  09:05:07", "91??15090507"},  // only capitalised months count
  };
  for (const date_case& c : cases) {
    date_key d;
    d.fill('?');
    parse_date(c.line, d);
    EXPECT_EQ(key_text(d), c.expected) << '"' << c.line << '"';
  }
}

// The date parse as the rules say it, one character at a time; the month's three letters are
// looked up as they stand in a date line of the usual form.
date_key parsed_one_by_one(std::string_view text, date_key date) {
  const auto n = static_cast<std::ptrdiff_t>(text.size());
  auto at = [&](std::ptrdiff_t k) { return k >= 0 && k < n ? text[k] : ' '; };
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  std::ptrdiff_t j = 2;
  while (j < n && !letter(text[j])) ++j;
  if (letter(at(j))) {
    const std::string usual =
        std::string("    01-") + at(j) + at(j + 1) + at(j + 2) + "-89  00:00:00";
    date_key month = date;
    parse_date(usual, month);
    date[2] = month[2];
    date[3] = month[3];
  }
  date[0] = at(j + 4);
  date[1] = at(j + 5);
  date[4] = at(j - 3);
  date[5] = at(j - 2);
  j += 6;
  while (j < n && !(text[j] >= '0' && text[j] <= '9')) ++j;
  date[6] = at(j);
  date[7] = at(j + 1);
  date[8] = at(j + 3);
  date[9] = at(j + 4);
  date[10] = at(j + 6);
  date[11] = at(j + 7);
  return date;
}

TEST(parse_date, finds_the_month_and_the_time_wherever_they_stand) {
  // Letters, digits and the bytes beside their ranges ("@", "[", "`", "{", "/", ":", bytes
  // above 127 whose low bits are a letter's or a digit's) at every place of texts of every
  // length around a date line's, so that the first letter and the first digit fall at each
  // place of the eight-byte words that the search looks at.
  const char alphabet[] = {' ', '@', '[', '`', '{', '/', ':', '0',    '9',    'A',    'Z',   'a',
                           'z', '-', 'J', 'u', 'l', 'M', 'y', '\xc1', '\xb0', '\xe1', '\x7f'};
  std::uint32_t x = 11;
  for (int i = 0; i < 40000; ++i) {
    x = x * 1103515245u + 12345u;
    std::string text((x >> 8) % 40, ' ');
    for (char& c : text) {
      x = x * 1103515245u + 12345u;
      if ((x >> 16) % 3 != 0) c = alphabet[(x >> 20) % sizeof alphabet];
    }
    date_key got;
    got.fill('?');
    parse_date(text, got);
    date_key before;
    before.fill('?');
    ASSERT_EQ(key_text(got), key_text(parsed_one_by_one(text, before))) << '"' << text << '"';
  }
}

struct key_case {
  const char* subject;
  const char* key;
};

// Positions count from 0, so the "b" of "Sb:" at 1 is not taken for the start. Reference numbers,
// "#" and other signs before the first letter drop out, and a subject without a letter gives an
// empty key. The key ends after 30 characters, and a byte such as 0xE9 does not count as a letter.
TEST(subject_key, starts_at_the_first_letter_from_position_two) {
  const key_case cases[] = {
      {"Sb: Tandy 600 to IBM", "Tandy 600 to IBM"},
      {"Sb: #Tandy 600 to IBM", "Tandy 600 to IBM"},
      {"Sb: #184443-Tandy 600 to IBM", "Tandy 600 to IBM"},
      {"Sb: #36372-#Data events into M100", "Data events into M100"},
      {"Sb: #1234567890123-#A long subject text that runs on and on",
       "A long subject text that runs "},
      {"Sb: 2400 BAUD", "BAUD"},
      {"Sb: & didn't want to ask", "didn't want to ask"},
      {"Sb: #123-456", ""},
      {"Sb:", ""},
      {"Sb: \xE9t\xE9", "t\xE9"},
  };
  for (const key_case& c : cases) {
    EXPECT_EQ(subject_key(c.subject), c.key) << c.subject;
  }
}

// The 30 characters are counted from the first letter, not from the start of the line. A longer
// reference number therefore takes nothing from the key, and a reply still matches its thread.
TEST(subject_key, references_of_different_lengths_give_the_same_key) {
  std::string text = "A subject text well over thirty characters long";
  EXPECT_EQ(subject_key("Sb: #" + text), subject_key("Sb: #1-" + text));
  EXPECT_EQ(subject_key("Sb: #" + text), subject_key("Sb: #123456789012345678-#" + text));
}

// Feeds lines to a scanner as pieces; returns what every completed header holds.
struct scan_run {
  // The four lists run in parallel, with one entry each per completed header. Starts are piece
  // numbers counted from 1, not byte offsets.
  std::vector<std::uint64_t> starts;
  std::vector<std::string> keys;
  std::vector<std::string> dates;
  std::vector<std::string> previews;
};

scan_run scan_lines(const std::vector<std::string>& lines) {
  header_scanner s;
  scan_run run;
  std::uint64_t offset = 0;
  for (const std::string& line : lines) {
    piece p;
    p.text = line.data();
    p.size = static_cast<std::uint32_t>(line.size());
    p.line_end = true;
    p.offset = offset;
    offset += line.size() + 2;
    if (s.scan(p)) {
      header h = s.completed();
      run.starts.push_back(h.start);
      run.keys.emplace_back(h.key);
      run.dates.push_back(key_text(*h.date));
      run.previews.push_back(h.subject->preview());
    }
  }
  return run;
}

struct scan_case {
  const char* what;
  std::vector<std::string> lines;
  std::vector<std::uint64_t> starts;
};

// Each start is the number of the "#" piece, even though the header is reported later, at its
// "To:" line. With "intro" and an empty line in front, the "#" line is piece 3. A second "#" line
// before completion discards the first, so that just the later start is reported.
TEST(header_scanner, recognises_headers_and_their_start_pieces) {
  const scan_case cases[] = {
      {"a full header", {"#: 1 S8/x", "    15-Jun-91  09:05:07", "Sb: A", "Fm: B", "To: C"}, {1}},
      {"a preamble first",
       {"intro", "", "#: 1 S8/x", "    15-Jun-91  09:05:07", "Sb: A", "Fm: B", "To: C", "body"},
       {3}},
      {"no date line: the start is still the # piece",
       {"x", "#: 1 S8/x", "Sb: A", "Fm: B", "To: C"},
       {2}},
      {"extra lines inside the header",
       {"#: 1 S8/x", "    15-Jun-91  09:05:07", "extra", "Sb: A", "more", "Fm: B", "To: C"},
       {1}},
      {"no To: line never completes", {"#: 1 S8/x", "    15-Jun-91", "Sb: A", "Fm: B", ""}, {}},
      {"a body line '#2 ...' starts a header that then completes",
       {"#: 1 S8/x", "d", "Sb: A", "Fm: B", "To: C", "#2 was better", "Sb: x", "Fm: y", "To: z"},
       {1, 6}},
      {"'#' without a space third does not start a header",
       {"#note", "Sb: A", "Fm: B", "To: C"},
       {}},
      {"a new # line starts the header over",
       {"#: 1 S8/x", "Sb: A", "#: 2 S8/x", "d", "Sb: B", "Fm: B", "To: C"},
       {3}},
      {"Sb: before the date line (older layout) still completes",
       {"#: 1 Sec. 0", "Sb: A", "   24-Oct-83  01:29:44", "Fm: B", "To: C"},
       {1}},
      // The 1984 layout: one blank, then "#: ", starts a header; nothing else before "#" does.
      {"one blank before #: starts a header (1984 layout)",
       {" #: 39109      Sec. 0 - Text, SIG", "Sb: A", "    27-Jun-84  10:24:45", "Fm: B", "To: C"},
       {1}},
      {"two blanks before # are no header", {"  #: 1 S8/x", "d", "Sb: A", "Fm: B", "To: C"}, {}},
      {"a blank and # without a colon is no header",
       {" # 1 S8/x", "d", "Sb: A", "Fm: B", "To: C"},
       {}},
      {"a blank and #: that ends the piece is no header", {" #:", "Sb: A", "Fm: B", "To: C"}, {}},
      {"a 1984 # line starts over inside a header",
       {"#: 1 a", "d", "Sb: A", " #: 2 b", "Sb: D", "Fm: E", "To: F"},
       {4}},
      {"headers in a row",
       {"#: 1 a", "d", "Sb: A", "Fm: B", "To: C", "#: 2 a", "d", "Sb: D", "Fm: E", "To: F"},
       {1, 6}},
  };
  for (const scan_case& c : cases) {
    EXPECT_EQ(scan_lines(c.lines).starts, c.starts) << c.what;
  }
}

// The first character of a field line is not compared: "xb:", "xm:" and "xo:" do as well as "Sb:",
// "Fm:" and "To:".
TEST(header_scanner, one_piece_can_take_several_steps) {
  // "#  " is both "#" and the "#" line, "xb:" both the subject's letter and its colon. The
  // completed header leaves the scanner outside any header: the same lines without a "#"
  // line complete nothing.
  scan_run r = scan_lines({"#  ", "xb: Subj", "xm:", "xo:", "xb: Again", "xm:", "xo:"});
  EXPECT_EQ(r.starts, std::vector<std::uint64_t>{1});
  EXPECT_EQ(r.keys, std::vector<std::string>{"Subj"});
}

// Of the three dates, 16-Jul-92 replaces 15-Jun-91, and 17-Aug-93 comes after the subject and is
// ignored.
TEST(header_scanner, the_last_date_line_before_the_subject_decides) {
  scan_run r = scan_lines({"#: 1 S8/x", "    15-Jun-91  09:05:07", "    16-Jul-92  10:06:08",
                           "Sb: A", "    17-Aug-93  11:07:09", "Fm: B", "To: C"});
  EXPECT_EQ(r.dates, std::vector<std::string>{"920716100608"});
}

TEST(header_scanner, a_header_started_over_takes_its_own_date_and_the_month_in_force) {
  // The date line of the header that a new "#" line ends gives its month to the next one,
  // whose "#" line gives every other character.
  const std::vector<std::string> lines = {
      "#: 1 a", "    15-Jun-91  09:05:07", "#: 2 b 77", "Sb: A", "Fm: B", "To: C"};
  date_key expected;
  expected.fill(' ');
  for (const std::string& line : {lines[0], lines[1], lines[2]}) parse_date(line, expected);
  EXPECT_EQ(expected[2], '0');
  EXPECT_EQ(scan_lines(lines).dates, std::vector<std::string>{key_text(expected)});
}

// "Xyz" sets no month digits, so "06" stays from the first message while the day becomes 16.
TEST(header_scanner, an_unknown_month_keeps_the_previous_one) {
  scan_run r = scan_lines({"#: 1 a", "    15-Jun-91  09:05:07", "Sb: A", "Fm: B", "To: C", "#: 2 a",
                           "    16-Xyz-91  09:05:07", "Sb: A", "Fm: B", "To: C"});
  // The next line reads the second entry, so the test must stop here if it is missing.
  ASSERT_EQ(r.dates.size(), 2u);
  EXPECT_EQ(r.dates[1], "910616090507");
}

TEST(header_scanner, subject_preview_is_the_first_40_characters_with_a_line_end_within_them) {
  const struct {
    const char* what;
    std::string subject;
    std::string preview;
  } cases[] = {
      {"a short subject keeps its line end", "Sb: short", "Sb: short\n"},
      {"an empty subject text", "Sb:", "Sb:\n"},
      {"39 characters and the line end make 40", "Sb: " + std::string(35, 'a'),
       "Sb: " + std::string(35, 'a') + "\n"},
      {"40 characters leave no room for the line end", "Sb: " + std::string(36, 'b'),
       "Sb: " + std::string(36, 'b')},
      {"a long subject is cut at 40", "Sb: " + std::string(50, 'L'), "Sb: " + std::string(36, 'L')},
  };
  for (const auto& c : cases) {
    // "Fm:" and "To:" with nothing after them are enough to complete the header, and "d" stands in
    // for the date line.
    scan_run r = scan_lines({"#: 1 a", "d", c.subject, "Fm:", "To:"});
    EXPECT_EQ(r.previews, std::vector<std::string>{c.preview}) << c.what;
  }
}

TEST(header_scanner, a_continuation_piece_beginning_with_hash_starts_a_header) {
  // Pieces, not lines, are tested: the second piece of a long line begins with "#".
  header_scanner s;
  std::string first(79, 'a');
  std::string pieces[] = {first, "#: continued", "d", "Sb: A", "Fm: B", "To: C"};
  std::uint64_t start = 0;
  for (const std::string& text : pieces) {
    // Comparing addresses marks just the first piece as not ending its line.
    piece p{text.data(), static_cast<std::uint32_t>(text.size()), &text != &pieces[0], 0, 0};
    if (s.scan(p)) start = s.completed().start;
  }
  // The unfinished first piece counts too. Counting lines instead would give 1.
  EXPECT_EQ(start, 2u);
}

TEST(header_scanner, a_date_without_a_month_takes_the_month_put_in_force) {
  // A scan that starts in the middle of a file puts in force a month no date line gives, to
  // find afterwards the dates that took theirs from before its start.
  header_scanner s;
  // Before any date line has been read, the month is two blanks.
  EXPECT_EQ(s.month(), (std::array<char, 2>{' ', ' '}));
  // No month name gives the byte 0xff, so a key containing it shows that its date line had no
  // month of its own.
  s.set_month({'\xff', '\xff'});
  std::string lines[] = {"#: 1 a", "    16-Xyz-91  09:05:07", "Sb: A", "Fm: B", "To: C",
                         "#: 2 a", "    17-Sep-91  09:05:07", "Sb: A", "Fm: B", "To: C"};
  std::vector<std::string> dates;
  for (const std::string& text : lines) {
    piece p{text.data(), static_cast<std::uint32_t>(text.size()), true, 0, 0};
    if (s.scan(p)) dates.push_back(key_text(*s.completed().date));
  }
  // The literal is split because a hexadecimal escape takes in every hexadecimal digit that
  // follows: "\xff16" would be read as a single character.
  EXPECT_EQ(dates, (std::vector<std::string>{"91\xff\xff"
                                             "16090507",
                                             "910917090507"}));
  // The September date replaced the month that was put in force.
  EXPECT_EQ(s.month(), (std::array<char, 2>{'0', '9'}));
}

TEST(header_scanner, a_header_takes_the_last_date_line_and_the_last_month_named_before_it) {
  // As if every piece from the "#" line to the subject were parsed in turn, however many.
  const std::vector<std::vector<std::string>> cases = {
      {"#: 1 a", "    15-Jun-91  09:05:07", "x", "y", "z"},
      {"#: Mar 1", "x", "y", "z", "w"},
      {"#: 1 a", "    15-Jun-91  09:05:07", "    16-Jul-92  10:06:08", "q 17-Xyz-93", "y", "z"},
      {"#: Feb 1", "    15-Jun-91  09:05:07", "    16-Xyz-92  10:06:08"},
      {"#: 1 a", "x", "y", "z", "    16-Xyz-92  10:06:08"},
  };
  for (const std::vector<std::string>& before : cases) {
    date_key expected;
    expected.fill(' ');
    for (const std::string& line : before) parse_date(line, expected);
    std::vector<std::string> lines = before;
    lines.insert(lines.end(), {"Sb: A", "Fm: B", "To: C"});
    EXPECT_EQ(scan_lines(lines).dates, std::vector<std::string>{key_text(expected)}) << before[0];
  }
}

TEST(header_scanner, the_month_in_force_within_a_header_is_that_of_its_last_date_line) {
  // A scan that ends between a header's date lines hands on the month they put in force,
  // and a later one that names none keeps it.
  header_scanner s;
  std::string lines[] = {
      "#: Feb 1", "    15-Jun-91  09:05:07", "    16-Xyz-92  10:06:08", "Sb: A", "Fm: B", "To: C"};
  const char* months[] = {"02", "06", "06", "06", "06", "06"};
  std::string date;
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    piece p{lines[i].data(), static_cast<std::uint32_t>(lines[i].size()), true, 0, 0};
    if (s.scan(p)) date = key_text(*s.completed().date);
    EXPECT_EQ(s.month(), (std::array<char, 2>{months[i][0], months[i][1]})) << lines[i];
  }
  EXPECT_EQ(date, "920616100608");
}

// "#x" begins with a hash without being able to start a header, so began_with_hash() tells about
// the piece and not about the scanner's state.
TEST(header_scanner, counts_every_piece_and_tells_which_began_with_hash) {
  header_scanner s;
  std::string lines[] = {"body", "", "#x", "more", "#: 1 a", "d"};
  const bool hash[] = {false, false, true, false, true, false};
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    piece p{lines[i].data(), static_cast<std::uint32_t>(lines[i].size()), true, 0, 0};
    s.scan(p);
    // The count already includes the piece just scanned, and an empty piece counts like the
    // others.
    EXPECT_EQ(s.pieces(), i + 1) << lines[i];
    EXPECT_EQ(s.began_with_hash(), hash[i]) << lines[i];
  }
}

}  // namespace
}  // namespace korvant
