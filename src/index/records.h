#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

namespace korvant {

// The date/time key: two characters each of year, month, day, hour, minute and second, as the
// date line holds them (nothing checks that they are digits).
using date_key = std::array<char, 12>;

// One message as the scan finds it. Records are kept in file order; a message's extent runs
// from its "#" piece up to the next message's "#" piece, or to the end of the input for the
// last one, so the extents and the preamble before the first message cover the input exactly.
// Stored in work files exactly as laid out here.
struct message_record {
  std::uint64_t offset = 0;  // byte offset of the "#" piece in the input
  std::uint64_t length = 0;  // bytes of the input that belong to the message
  // Bit 31: one of the message's lines ends in a lone LF, which the new file writes as CR LF
  // (every other message is copied byte for byte). Bits 0 to 30: the thread, 1 for the
  // thread of the file's first message, numbered in order of first appearance.
  std::uint32_t thread_and_flag = 0;
  date_key date{};

  static constexpr std::uint32_t lone_lf_bit = std::uint32_t{1} << 31;
  std::uint32_t thread() const { return thread_and_flag & ~lone_lf_bit; }
  bool lone_lf() const { return (thread_and_flag & lone_lf_bit) != 0; }
};
static_assert(std::is_trivially_copyable_v<message_record>);
static_assert(sizeof(message_record) == 32);

// What the scan found besides the records.
struct scan_summary {
  std::uint64_t messages = 0;      // complete headers found
  std::uint64_t threads = 0;       // distinct subject keys among them
  std::uint64_t preamble_end = 0;  // where the first message starts (input_end when none)
  bool preamble_lone_lf = false;   // a preamble line ends in a lone LF
  std::uint64_t input_end = 0;     // the first Ctrl-Z, or the end of the file
  std::uint64_t file_end = 0;      // the file's size: bytes from input_end on follow unchanged
  // The content_sum() of the bytes [0, file_end) as the scan read them.
  std::uint64_t content_sum = 0;
  // The first 40 characters of the last message's subject piece, its line end written as "\n"
  // when it lies within them: the screen shows it on the scan's row.
  std::string last_subject;
};

}  // namespace korvant
