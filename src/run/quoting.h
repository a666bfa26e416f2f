#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace korvant {

// How names reach a terminal or a log outside the screen (standard output, standard error),
// which take every byte raw: a control byte in a file's name must not steer the terminal. The
// screen shows every byte as the PC showed it, and needs none of this.

// Whether `text` holds a byte that a terminal would take for a control: below 32, 127, or one
// that is no part of valid UTF-8 or encodes a C1 control (U+0080 to U+009F).
bool needs_quoting(std::string_view text);

// `name` as coreutils' shell-escape quoting shows it: as it stands when it needs no quoting,
// else in single quotes with each control byte outside them as $'\ooo' ($'\n' and the like for
// the usual ones), so that a shell reads it back as the same name: 'x'$'\033''[2J'.
std::string quoted_name(std::string_view name);

// `text` for standard output or standard error: each of `names` that needs quoting quoted
// wherever it stands, and any control byte left but the line ends escaped as well.
std::string stream_text(std::string_view text, std::initializer_list<std::string_view> names);

}  // namespace korvant
