#include "index/header_scanner.h"

#include <algorithm>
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

void parse_date(std::string_view text, date_key& date) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(text.size());
  auto at = [&](std::ptrdiff_t k) { return k >= 0 && k < n ? text[k] : ' '; };
  std::ptrdiff_t j = 2;
  while (j < n && !is_letter(text[j])) ++j;
  date[0] = at(j + 4);
  date[1] = at(j + 5);
  if (const char* month = month_digits(at(j), at(j + 1), at(j + 2))) {
    date[2] = month[0];
    date[3] = month[1];
  }
  date[4] = at(j - 3);
  date[5] = at(j - 2);
  j += 6;
  while (j < n && !is_digit(text[j])) ++j;
  date[6] = at(j);
  date[7] = at(j + 1);
  date[8] = at(j + 3);
  date[9] = at(j + 4);
  date[10] = at(j + 6);
  date[11] = at(j + 7);
}

std::string_view subject_key(std::string_view text) {
  std::size_t j = 2;
  while (j < text.size() && !is_letter(text[j])) ++j;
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
  if (step_ == header_step::hash_line) parse_date(p.chars(), date_);
  look_for_later_date(p, before);
  if (step_ == header_step::recipient) {
    step_ = header_step::body;
    return true;
  }
  return false;
}

void header_scanner::keep_subject(const piece& p) {
  preview_len_ = std::min<std::size_t>(p.size, preview_size);
  std::memcpy(preview_.data(), p.text, preview_len_);
  if (p.line_end && preview_len_ < preview_size) preview_[preview_len_++] = '\n';
  std::string_view key = subject_key(p.chars());
  key_len_ = key.size();
  if (key_len_ > 0) std::memcpy(key_.data(), key.data(), key_len_);
}

header header_scanner::completed() const {
  return {
      hash_piece_, hash_offset_, {preview_.data(), preview_len_}, {key_.data(), key_len_}, &date_};
}

}  // namespace korvant
