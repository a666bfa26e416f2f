/*
 * Makes names and texts fit for a stream that passes every byte raw to a terminal. The rest relies
 * on safe_sequence(), which measures one character at a time and answers 0 where a byte must be
 * escaped. quoted_name() alternates between plain quoted stretches and the escaped ones of
 * append_controls(); stream_text() hands the names it finds in a longer text to quoted_name() and
 * escapes what else is left.
 */
#include "run/quoting.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace korvant {

namespace {
// The length of the valid UTF-8 sequence that starts at `at`, if it encodes neither a control
// nor anything overlong or past U+10FFFF; 0 otherwise.
std::size_t safe_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first >= 0x20 && first < 0x7f) return 1;
  // The bytes 0x80 to 0xc1 and those above 0xf4 cannot begin a valid sequence and get length 0, as
  // do the controls and 127.
  std::size_t length = first >= 0xf0 && first <= 0xf4   ? 4
                       : first >= 0xe0 && first <= 0xef ? 3
                       : first >= 0xc2 && first <= 0xdf ? 2
                                                        : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask keeps the lead byte's payload: five bits for length 2, four for 3, three for 4. The
  // bytes C2 9B give 2, then 2 << 6 | 0x1b = 0x9b, a C1 control that the last line refuses.
  unsigned long code = first & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3f);
  }
  // Indexed by length: the smallest code that needs that many bytes. E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong; surrogates are refused too.
  const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return code >= 0x80 && code <= 0x9f ? 0 : length;
}

std::string escaped_byte(unsigned char byte) {
  switch (byte) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\v':
      return "\\v";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default: {
      // Room for the backslash, three digits and the closing zero. The digits are always three, so
      // that a digit following in the name is not read as part of the escape.
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      return octal;
    }
  }
}

// Appends the control bytes of [at, end) as one $'...' word.
std::size_t append_controls(std::string& out, std::string_view text, std::size_t at,
                            bool keep_line_ends) {
  out += "$'";
  // Goes on byte by byte, so a refused sequence is escaped whole: C2 9B becomes \302\233, the
  // second byte being a continuation without a lead. Callers enter on a byte that is to be
  // escaped, which makes their own loops advance.
  while (at < text.size() && safe_sequence(text, at) == 0 &&
         !(keep_line_ends && text[at] == '\n')) {
    out += escaped_byte(static_cast<unsigned char>(text[at++]));
  }
  out += "'";
  return at;
}
}  // namespace

bool needs_quoting(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = safe_sequence(text, at);
    if (length == 0) return true;
    at += length;
  }
  return false;
}

std::string quoted_name(std::string_view name) {
  if (!needs_quoting(name)) return std::string(name);
  std::string out;
  for (std::size_t at = 0; at < name.size();) {
    if (safe_sequence(name, at) == 0) {
      at = append_controls(out, name, at, false);
      continue;
    }
    out += "'";
    while (at < name.size()) {
      const std::size_t length = safe_sequence(name, at);
      if (length == 0) break;
      if (name[at] == '\'') {
        // A single-quoted shell word cannot hold a quote: this closes the word, adds an escaped
        // quote and opens the next.
        out += "'\\''";
      } else {
        out.append(name, at, length);
      }
      at += length;
    }
    out += "'";
  }
  return out;
}

std::string stream_text(std::string_view text, std::initializer_list<std::string_view> names) {
  // The longest first, so that a name that contains another is quoted whole.
  std::vector<std::string_view> quoted_ones;
  for (std::string_view name : names) {
    if (!name.empty() && needs_quoting(name)) quoted_ones.push_back(name);
  }
  std::sort(quoted_ones.begin(), quoted_ones.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // Names are looked for before single bytes, because a name may hold a line end that would
    // otherwise be kept as the text's own.
    auto name = std::find_if(quoted_ones.begin(), quoted_ones.end(),
                             [&](std::string_view n) { return text.substr(at).starts_with(n); });
    if (name != quoted_ones.end()) {
      out += quoted_name(*name);
      at += name->size();
    } else if (text[at] != '\n' && safe_sequence(text, at) == 0) {
      at = append_controls(out, text, at, true);
    } else {
      // safe_sequence() answers 0 for a line end, so its length is given here.
      const std::size_t length = text[at] == '\n' ? 1 : safe_sequence(text, at);
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

}  // namespace korvant
