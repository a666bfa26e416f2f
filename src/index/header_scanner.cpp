#include "index/header_scanner.h"

#include <algorithm>
#include <cstring>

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

void parse_date(std::string_view text, date_key& daterec) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(text.size());
  auto at = [&](std::ptrdiff_t k) { return k >= 0 && k < n ? text[k] : ' '; };
  std::ptrdiff_t j = 2;
  while (j < n && !is_letter(text[j])) ++j;
  daterec[0] = at(j + 4);
  daterec[1] = at(j + 5);
  if (const char* month = month_digits(at(j), at(j + 1), at(j + 2))) {
    daterec[2] = month[0];
    daterec[3] = month[1];
  }
  daterec[4] = at(j - 3);
  daterec[5] = at(j - 2);
  j += 6;
  while (j < n && !is_digit(text[j])) ++j;
  daterec[6] = at(j);
  daterec[7] = at(j + 1);
  daterec[8] = at(j + 3);
  daterec[9] = at(j + 4);
  daterec[10] = at(j + 6);
  daterec[11] = at(j + 7);
}

std::string_view subject_key(std::string_view text) {
  std::size_t j = 2;
  while (j < text.size() && !is_letter(text[j])) ++j;
  if (j >= text.size()) return {};
  return text.substr(j, header_scanner::key_size);
}

bool header_scanner::scan_tests(const piece& p) {
  const char* t = p.text;
  const std::size_t n = p.size;
  // The tests run in this order, each on the state the ones before it left.
  if (n > 0 && t[0] == '#') {
    extflag_ = 1;
    hash_piece_ = i_;
    hash_offset_ = p.offset;
  }
  if (n > 1) {
    if (t[1] == 'b' && extflag_ == 2) extflag_ = 3;
    if (t[1] == 'm' && extflag_ == 4) extflag_ = 5;
    if (t[1] == 'o' && extflag_ == 6) extflag_ = 7;
  }
  if (n > 2) {
    if (t[2] == ' ' && extflag_ == 1) extflag_ = 2;
    if (t[2] == ':' && extflag_ == 3) {
      extflag_ = 4;
      thrstr_len_ = std::min(n, thrstr_size);
      std::memcpy(thrstr_.data(), t, thrstr_len_);
      if (p.line_end && thrstr_len_ < thrstr_size) thrstr_[thrstr_len_++] = '\n';
      std::string_view key = subject_key(p.chars());
      key_len_ = key.size();
      if (key_len_ > 0) std::memcpy(key_.data(), key.data(), key_len_);
    }
    if (t[2] == ':' && extflag_ == 5) extflag_ = 6;
    if (t[2] == ':' && extflag_ == 7) extflag_ = 8;
  }
  if (extflag_ == 2) parse_date(p.chars(), daterec_);
  if (extflag_ == 8) {
    extflag_ = 0;
    return true;
  }
  return false;
}

header header_scanner::completed() const {
  return {
      hash_piece_, hash_offset_, {thrstr_.data(), thrstr_len_}, {key_.data(), key_len_}, &daterec_};
}

}  // namespace korvant
