#include "run/quoting.h"

#include <gtest/gtest.h>

#include <string>

namespace korvant {
namespace {

TEST(quoted_name, leaves_a_plain_name_and_escapes_control_bytes_as_coreutils_does) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"FORUM.ato", "FORUM.ato"},
      {"a b.ato", "a b.ato"},
      {"Übersicht.ato", "Übersicht.ato"},  // valid UTF-8 is no control
      {"x\x1b[2J", "'x'$'\\033''[2J'"},
      {"\a\r", "$'\\a\\r'"},
      {"it's\n", "'it'\\''s'$'\\n'"},
      {"del\x7f", "'del'$'\\177'"},
      {"bad\xff", "'bad'$'\\377'"},
      {"c1\xc2\x9b", "'c1'$'\\302\\233'"},  // U+009B, CSI, is a control too
      {"\xc0\xaf", "$'\\300\\257'"},        // an overlong "/"
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_name(c.name), c.shown) << c.shown;
}

TEST(stream_text, quotes_each_name_whole_and_escapes_what_is_left) {
  EXPECT_EQ(stream_text("The file x\x1b.ato cannot be found.\n", {"x\x1b.ato"}),
            "The file 'x'$'\\033''.ato' cannot be found.\n");
  // The longer name first, where one contains the other; line ends stay.
  EXPECT_EQ(stream_text("a\x07.bak and a\x07.bak.bak\n", {"a\x07.bak", "a\x07.bak.bak"}),
            "'a'$'\\a''.bak' and 'a'$'\\a''.bak.bak'\n");
  EXPECT_EQ(stream_text("stray \x1b\n", {}), "stray $'\\033'\n");
  EXPECT_EQ(stream_text("plain FORUM.ato\n", {"FORUM.ato"}), "plain FORUM.ato\n");
}

}  // namespace
}  // namespace korvant
