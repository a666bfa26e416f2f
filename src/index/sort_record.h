#pragma once

#include <cstdint>
#include <type_traits>

#include "index/header_scanner.h"

namespace korvant {

// One message as the index records it in work file 2: its thread and date/time key (the
// sort key), its number in file order, its start piece, and its extent in the backup. The
// extent runs from the message's "#" piece up to the next message's "#" piece or the end of
// the input, so the extents and the preamble before the first message cover the whole input.
// Stored in the work file exactly as laid out here.
struct sort_record {
  std::uint64_t thread = 0;  // 1 for the first thread of the file
  std::uint64_t seq = 0;     // 1 for the first message of the file
  std::uint64_t start = 0;   // piece number of the "#" line
  std::uint64_t offset = 0;  // byte offset of the "#" line in the backup
  std::uint64_t length = 0;  // bytes of the backup that belong to the message
  date_key daterec{};
  // A line of the message ends in a lone LF, which the new file writes as CR LF; every
  // other message is copied byte for byte.
  std::uint8_t lone_lf = 0;
  char unused[3] = {};  // keeps the record free of uninitialised padding bytes
};
static_assert(std::is_trivially_copyable_v<sort_record>);
static_assert(sizeof(sort_record) == 56);

// One line of the order list: the message to copy next.
struct order_entry {
  std::uint64_t seq = 0;
  std::uint64_t start = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint8_t lone_lf = 0;
  char unused[7] = {};
};
static_assert(std::is_trivially_copyable_v<order_entry>);
static_assert(sizeof(order_entry) == 40);

}  // namespace korvant
