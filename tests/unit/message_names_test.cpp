#include "run/message_names.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace korvant {
namespace {

using testing::temp_dir;
using testing::write_file;

TEST(derive_names, cuts_the_file_name_at_its_last_dot) {
  struct {
    const char* argument;
    const char* name;
    const char* backup_name;
  } cases[] = {
      {"FORUM", "FORUM.ato", "FORUM.bak"},
      {"FORUM.ATO", "FORUM.ato", "FORUM.bak"},
      {"FORUM.TXT", "FORUM.ato", "FORUM.bak"},
      {"A.ATO", "A.ato", "A.bak"},
      {"forum.tar.gz", "forum.tar.ato", "forum.tar.bak"},
      {"my.forum.ato", "my.forum.ato", "my.forum.bak"},
      {"my.forum", "my.ato", "my.bak"},
      {".ato", ".ato", ".bak"},
      {"./FORUM.ATO", "./FORUM.ato", "./FORUM.bak"},
      {"../msg/FORUM.ATO", "../msg/FORUM.ato", "../msg/FORUM.bak"},
      {"/home/a.b/forum", "/home/a.b/forum.ato", "/home/a.b/forum.bak"},
      {"dir/", "dir/.ato", "dir/.bak"},
  };
  for (auto& c : cases) {
    file_names n = derive_names(c.argument);
    EXPECT_EQ(n.message_name, c.name) << c.argument;
    EXPECT_EQ(n.backup_name, c.backup_name) << c.argument;
  }
}

TEST(find_extension_variant, finds_the_first_name_in_byte_order) {
  temp_dir dir;
  write_file(dir / "FORUM.aTo", "");
  write_file(dir / "FORUM.ATO", "");
  write_file(dir / "FORUMX.ato", "");
  write_file(dir / "forum.ato", "");
  EXPECT_EQ(find_extension_variant(dir.path() + "/", "FORUM", "ato"), "FORUM.ATO");
  EXPECT_EQ(find_extension_variant(dir.path() + "/", "FORUM", "bak"), std::nullopt);
  EXPECT_EQ(find_extension_variant(dir.path() + "/nowhere/", "FORUM", "ato"), std::nullopt);
}

}  // namespace
}  // namespace korvant
