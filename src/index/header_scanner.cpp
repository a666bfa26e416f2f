#include "index/header_scanner.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/characters.h"

namespace korvant {

namespace {
// The month of a date line from the three letters that start it, or null when they name none.
// The rows of month names are tried in calendar order, and a later match overwrites an
// earlier one: that is how "Jul" ends as 07 after matching the "u" of "Jun", and "May" is
// told from "Mar". The tests below give the same result with one look at the first letter.
const char* month_digits(char first, char second, char third) {
  switch (first) {
    case 'J':  // Jan: second 'a'; Jun: second 'u'; Jul: third 'l', tried last
      return third == 'l' ? "07" : second == 'u' ? "06" : second == 'a' ? "01" : nullptr;
    case 'F':
      return second == 'e' ? "02" : nullptr;
    case 'M':  // Mar and May by their third letter
      return third == 'y' ? "05" : third == 'r' ? "03" : nullptr;
    case 'A':
      return second == 'u' ? "08" : second == 'p' ? "04" : nullptr;
    case 'S':
      return second == 'e' ? "09" : nullptr;
    case 'O':
      return second == 'c' ? "10" : nullptr;
    case 'N':
      return second == 'o' ? "11" : nullptr;
    case 'D':
      return second == 'e' ? "12" : nullptr;
    default:
      return nullptr;
  }
}
}  // namespace

namespace {
// Bit 7 of each byte of `word` is set where the byte lies strictly between `low` and `high`
// (at most 128): each byte's low seven bits are compared on their own, so no carry crosses
// into the next byte, and a byte above 127 is never between.
constexpr std::uint64_t bytes_between(std::uint64_t word, std::uint64_t low, std::uint64_t high) {
  constexpr std::uint64_t ones = ~std::uint64_t{0} / 255;
  const std::uint64_t seven = word & ones * 127;
  return (ones * (127 + high) - seven) & ~word & (seven + ones * (127 - low)) & ones * 128;
}

std::uint64_t letters_of(std::uint64_t word) {
  return bytes_between(word | ~std::uint64_t{0} / 255 * 0x20, 'a' - 1, 'z' + 1);
}

std::uint64_t digits_of(std::uint64_t word) {
  return bytes_between(word, '0' - 1, '9' + 1);
}

// The position of the first byte of `text` from `from` on that `found` marks (letters_of or
// digits_of, and `is` for one byte); text's size when there is none, or `from` when it lies
// past the end. Eight bytes are looked at a time where the machine stores a word's bytes in
// their order.
template <std::uint64_t (*found)(std::uint64_t), bool (*is)(char)>
std::size_t first_of(std::string_view text, std::size_t from) {
  std::size_t j = from;
  if constexpr (std::endian::native == std::endian::little) {
    for (; j + 8 <= text.size(); j += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + j, 8);
      if (const std::uint64_t marks = found(word); marks != 0) {
        return j + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
      }
    }
  }
  while (j < text.size() && !is(text[j])) ++j;
  return j;
}

std::size_t first_letter(std::string_view text, std::size_t from) {
  return first_of<letters_of, is_letter>(text, from);
}

std::size_t first_digit(std::string_view text, std::size_t from) {
  return first_of<digits_of, is_digit>(text, from);
}

// The month that a date parse of `text` finds, from the first letter at or after position 2,
// with its three letters read as blanks where they lie past the text; null when they name none.
const char* month_named(std::string_view text, std::size_t month_at) {
  auto at = [&](std::size_t k) { return month_at + k < text.size() ? text[month_at + k] : ' '; };
  return month_digits(at(0), at(1), at(2));
}
}  // namespace

const char* date_month(std::string_view text) {
  return month_named(text, first_letter(text, 2));
}

void parse_date(std::string_view text, date_key& date) {
  const std::size_t month_at = first_letter(text, 2);
  if (const char* month = month_named(text, month_at)) {
    date[2] = month[0];
    date[3] = month[1];
  }
  const std::size_t time_at = first_digit(text, month_at + 6);
  const char* t = text.data();
  if (month_at >= 3 && time_at + 8 <= text.size()) {
    // A date line: every character read lies in the text.
    date = {t[month_at + 4], t[month_at + 5], date[2],        date[3],
            t[month_at - 3], t[month_at - 2], t[time_at],     t[time_at + 1],
            t[time_at + 3],  t[time_at + 4],  t[time_at + 6], t[time_at + 7]};
    return;
  }
  const auto n = static_cast<std::ptrdiff_t>(text.size());
  auto at = [&](std::size_t from, std::ptrdiff_t k) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(from) + k;
    return i >= 0 && i < n ? t[i] : ' ';
  };
  date[0] = at(month_at, 4);
  date[1] = at(month_at, 5);
  date[4] = at(month_at, -3);
  date[5] = at(month_at, -2);
  date[6] = at(time_at, 0);
  date[7] = at(time_at, 1);
  date[8] = at(time_at, 3);
  date[9] = at(time_at, 4);
  date[10] = at(time_at, 6);
  date[11] = at(time_at, 7);
}

std::string_view subject_key(std::string_view text) {
  const std::size_t j = first_letter(text, 2);
  if (j >= text.size()) return {};
  return text.substr(j, header_scanner::key_size);
}

namespace {
// A piece that begins with one blank and "#: ": the "#" line of the 1984 layout.
bool is_indented_hash_line(std::string_view t) {
  return t.size() > 3 && t[0] == ' ' && t[1] == '#' && t[2] == ':' && t[3] == ' ';
}

bool two_digits(std::string_view t, std::size_t at) {
  return at + 1 < t.size() && is_digit(t[at]) && is_digit(t[at + 1]);
}

// A date line as the 1983 and 1984 layouts write it: blanks, a two-digit day, "-", a month's
// abbreviation, "-", a two-digit year, blanks, hh:mm:ss, then nothing but blanks.
bool has_date_line_form(std::string_view t) {
  std::size_t j = 0;
  while (j < t.size() && t[j] == ' ') ++j;
  if (j == 0 || !two_digits(t, j) || j + 9 > t.size() || t[j + 2] != '-' || t[j + 6] != '-' ||
      month_digits(t[j + 3], t[j + 4], t[j + 5]) == nullptr || !two_digits(t, j + 7)) {
    return false;
  }
  std::size_t k = j + 9;
  if (k >= t.size() || t[k] != ' ') return false;
  while (k < t.size() && t[k] == ' ') ++k;
  if (!two_digits(t, k) || !two_digits(t, k + 3) || !two_digits(t, k + 6) || t[k + 2] != ':' ||
      t[k + 5] != ':') {
    return false;
  }
  for (k += 8; k < t.size(); ++k) {
    if (t[k] != ' ') return false;
  }
  return true;
}
}  // namespace

void header_scanner::start_header(const piece& p, header_step step) {
  step_ = step;
  hash_piece_ = pieces_;
  hash_offset_ = p.offset;
  subject_follows_hash_ = false;
  later_date_found_ = false;
}

void header_scanner::look_for_later_date(const piece& p, header_step before) {
  if (!subject_follows_hash_ || later_date_found_) return;
  if (before != header_step::subject && before != header_step::sender_letter) return;
  if (step_ == header_step::sender || !has_date_line_form(p.chars())) return;
  parse_date(p.chars(), date_);
  later_date_found_ = true;
}

bool header_scanner::scan_tests(const piece& p) {
  const char* t = p.text;
  const std::size_t n = p.size;
  const header_step before = step_;
  // The tests run in this order, each on the step the ones before it left, so that one piece
  // can take several steps ("#  " is the "#" line; "Sb:" both letter and colon).
  if (n > 0 && t[0] == '#') {
    start_header(p, header_step::hash);
  } else if (is_indented_hash_line(p.chars())) {
    start_header(p, header_step::hash_line);
  }
  if (n > 1) {
    if (t[1] == 'b' && step_ == header_step::hash_line) step_ = header_step::subject_letter;
    if (t[1] == 'm' && step_ == header_step::subject) step_ = header_step::sender_letter;
    if (t[1] == 'o' && step_ == header_step::sender) step_ = header_step::recipient_letter;
  }
  if (n > 2) {
    if (t[2] == ' ' && step_ == header_step::hash) step_ = header_step::hash_line;
    if (t[2] == ':' && step_ == header_step::subject_letter) {
      step_ = header_step::subject;
      subject_follows_hash_ = pieces_ == hash_piece_ + 1;
      keep_subject(p);
    }
    if (t[2] == ':' && step_ == header_step::sender_letter) step_ = header_step::sender;
    if (t[2] == ':' && step_ == header_step::recipient_letter) step_ = header_step::recipient;
  }
  if (step_ == header_step::hash_line) {
    defer_date(p.chars());
  } else {
    parse_deferred_date();
  }
  look_for_later_date(p, before);
  if (step_ == header_step::recipient) {
    step_ = header_step::body;
    return true;
  }
  return false;
}

void header_scanner::defer_date(std::string_view text) {
  // Of a date line that another one follows, only the month is kept: the later one sets
  // every other character again.
  if (date_deferred_) {
    if (const char* month = date_month(deferred_date_)) set_month({month[0], month[1]});
  }
  deferred_date_ = text;
  date_deferred_ = true;
}

void header_scanner::parse_deferred_date() {
  if (!date_deferred_) return;
  parse_date(deferred_date_, date_);
  date_deferred_ = false;
}

std::array<char, 2> header_scanner::month() const {
  if (date_deferred_) {
    if (const char* month = date_month(deferred_date_)) return {month[0], month[1]};
  }
  return {date_[2], date_[3]};
}

std::string subject_line::preview() const {
  std::string shown(text.substr(0, header_scanner::preview_size));
  if (line_end && shown.size() < header_scanner::preview_size) shown += '\n';
  return shown;
}

header header_scanner::completed() const {
  return {hash_piece_, hash_offset_, &subject_, key_, &date_};
}

}  // namespace korvant
