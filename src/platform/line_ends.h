#pragma once

#include <cstddef>
#include <cstdint>

namespace korvant {

// Bytes that a line-end search may read past the end of its span; buffers searched with
// line_end_mask() carry this much slack.
inline constexpr std::size_t line_end_slack = 64;

// Bit i is set when p[i] is an LF, for the 64 bytes from p on, all of which must be readable.
std::uint64_t line_end_mask(const char* p);

// The position of the first LF in `data` that does not follow a CR (a byte before `data`
// counts as no CR), or `size` when there is none.
std::size_t find_lone_lf(const char* data, std::size_t size);

}  // namespace korvant
