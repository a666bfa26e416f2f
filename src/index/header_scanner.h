#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "index/records.h"
#include "platform/piece.h"

namespace korvant {

// Parses a date line into `date`: day, separator, three-letter month, separator, two-digit
// year, then hours:minutes:seconds. The characters are copied as they stand. A month that is
// not recognised leaves `date`'s month as it was. `text` is the piece without its line end;
// positions outside it read as blanks.
void parse_date(std::string_view text, date_key& date);
// The two digits of the month that parse_date() finds in `text`, or null when it finds none.
const char* date_month(std::string_view text);

// The subject key of a subject piece (without its line end): from the first letter at or
// after position 2, at most 30 characters. Empty when there is no such letter.
std::string_view subject_key(std::string_view text);

// The subject piece of a header, in the memory that it was read from.
struct subject_line {
  std::string_view text;  // without the line end
  bool line_end = false;

  // The first 40 characters, the line end written as "\n" when it lies within them: what
  // the screen shows of a subject.
  std::string preview() const;
};

// A header that the scanner has just completed.
struct header {
  std::uint64_t start;   // number of its "#" piece among those scanned, from 1
  std::uint64_t offset;  // byte offset of that piece in the file
  // The subject and the date as the scanner keeps them: a header is put together just
  // before it is read, and copies of parts of it that are still being written cost more
  // than reading them where they were written long before.
  const subject_line* subject;
  std::string_view key;  // the subject key, within subject->text
  const date_key* date;
};

// Recognises message headers piece by piece: a piece beginning with "#" and a space third,
// then pieces with "b:", "m:" and "o:" in their second and third places (the "#" line, Sb:,
// Fm:, To:), with the date parsed from every piece between the "#" line and the subject. A
// completed header points into its subject piece, and the scanner keeps the last date line's
// text until the next piece: the texts of the pieces must stay while the scanner is used.
class header_scanner {
 public:
  // How far the header tests have come. Each step needs the one before it; a piece that
  // begins with "#" starts over at `hash` from any step, and one that begins with a blank and
  // "#: " (the 1984 layout's "#" line) at `hash_line`.
  enum class header_step : std::uint8_t {
    body,              // outside a header
    hash,              // a piece began with "#"
    hash_line,         // ... with a space third: the "#" line; date lines are parsed from here
    subject_letter,    // a later piece has "b" second
    subject,           // ... and ":" third: the subject line, Sb:
    sender_letter,     // then "m" second
    sender,            // ... and ":" third: Fm:
    recipient_letter,  // then "o" second
    recipient,         // ... and ":" third: To:, which completes the header
  };

  static constexpr std::size_t preview_size = 40;
  static constexpr std::size_t key_size = 30;

  // Applies the header tests to the next piece. Returns true when the piece completes a
  // header, which completed() then describes until the next call.
  bool scan(const piece& p) {
    ++pieces_;
    // Outside a header only a piece that begins with "#" (or " #") changes anything; most
    // pieces are such body lines, and this test is all they cost.
    if (step_ == header_step::body &&
        (p.size == 0 ||
         (p.text[0] != '#' && (p.text[0] != ' ' || p.size < 4 || p.text[1] != '#')))) {
      return false;
    }
    return scan_tests(p);
  }
  header completed() const;
  // Outside a header only a piece that begins with "#", or with a blank and "#", changes
  // anything: the pieces before the next one need not be scanned.
  bool outside_header() const { return step_ == header_step::body; }

  // The piece just scanned began with "#" (or is a 1984-layout "#" line): a header may start
  // there, and so a message.
  bool began_with_hash() const { return hash_piece_ == pieces_; }
  std::uint64_t pieces() const { return pieces_; }

  // The month in force: that of the last date parse that recognised one (blanks before it).
  // A date that names no month takes this one.
  std::array<char, 2> month() const;
  // Puts `m` in force as if a date line had named it. A scan that starts in the middle of a
  // file starts with a value no date line gives, to tell afterwards which dates took their
  // month from before the start.
  void set_month(std::array<char, 2> m) {
    date_[2] = m[0];
    date_[3] = m[1];
  }

 private:
  bool scan_tests(const piece& p);
  void start_header(const piece& p, header_step step);
  // The 1983 and 1984 layouts put the date line between Sb: and Fm:, and nothing between the
  // "#" line and Sb:; there the first piece of a date line's form gives the date.
  void look_for_later_date(const piece& p, header_step before);
  // Every piece from the "#" line to the subject is parsed as a date line, and each sets the
  // whole date but for a month it does not name: only the last one's characters stand. So
  // each is kept until the next piece shows whether it was the last; its text lies where
  // it was read, which stays while the scan runs.
  void defer_date(std::string_view text);
  void parse_deferred_date();
  // Keeps the subject piece and its key for completed().
  void keep_subject(const piece& p) {
    subject_ = {p.chars(), p.line_end};
    key_ = subject_key(subject_.text);
  }

  header_step step_ = header_step::body;
  std::uint64_t pieces_ = 0;
  std::uint64_t hash_piece_ = 0;
  std::uint64_t hash_offset_ = 0;
  bool subject_follows_hash_ = false;  // Sb: came right after the "#" line
  bool later_date_found_ = false;
  std::string_view deferred_date_;
  bool date_deferred_ = false;
  date_key date_ = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  subject_line subject_;
  std::string_view key_;
};

}  // namespace korvant
