#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvant {

// One read of a DOS text-mode stream, exactly as fgets(buf, 80, f) delivers it: at most 79
// characters, stopping after a line end, which it keeps. CR LF and a lone LF are line ends; a
// lone CR is an ordinary character, and so is NUL. `text` holds the characters before the
// line end; it points into the memory that the piece was read from.
struct piece {
  static constexpr std::size_t longest = 79;

  const char* text = nullptr;
  std::uint32_t size = 0;      // characters before the line end
  bool line_end = false;       // the piece ends with a line end
  std::uint32_t raw_size = 0;  // bytes of the file that the piece covers (CR LF counts 2)
  std::uint64_t offset = 0;    // byte offset of the piece's first byte in the file

  std::string_view chars() const { return {text, size}; }
  // The line end is an LF without a CR before it, which the new file writes as CR LF.
  bool lone_lf() const { return line_end && raw_size == size + 1; }
  // The piece as fgets gives it, the line end written as "\n".
  std::string fgets_text() const { return std::string(text, size) + (line_end ? "\n" : ""); }
};

}  // namespace korvant
