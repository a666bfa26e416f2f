#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvant {

// What the bytes of a 64-byte block say to a reader of lines: bit i is set in `lf` when byte i
// is an LF, in `lone_lf` when it is an LF without a CR before it, and in `marked` when it is
// the mark looked for, or a blank that the mark follows.
struct block_marks {
  std::uint64_t lf;
  std::uint64_t lone_lf;
  std::uint64_t marked;
};

// The byte that ends a DOS text wherever it stands.
constexpr char ctrl_z = '\x1a';

// The block_marks of `count` blocks of 64 bytes from p on, all of which must be readable, into
// out[0] to out[count - 1]; `cr_before` tells whether the byte before them is a CR, `next` is
// the byte after them. Returns true when one of the blocks holds a Ctrl-Z: a reader of the
// text needs no pass of its own to find where the text ends. Uses the widest vector
// instructions that the processor has.
bool mark_blocks(const char* p, std::size_t count, bool cr_before, char next, char mark,
                 block_marks* out);

// The ways of marking blocks that this processor can run, the widest vector instructions
// first; mark_blocks() takes the first. All give the same marks (tests compare them).
using block_marker = bool (*)(const char* p, std::size_t count, bool cr_before, char next,
                              char mark, block_marks* out);
std::vector<block_marker> usable_markers();

// The position of the first LF in `data` that does not follow a CR (a byte before `data`
// counts as no CR), or `size` when there is none.
std::size_t find_lone_lf(const char* data, std::size_t size);

}  // namespace korvant
