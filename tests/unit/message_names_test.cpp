#include "run/message_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/platform_layer.h"
#include "support/temp_dir.h"

namespace korvant {
namespace {

using testing::temp_dir;
using testing::write_file;

// Only a dot after the last slash counts, so "/home/a.b/forum" keeps its directory and gains
// ".ato", while "my.forum" loses ".forum". The new extension is lower case whatever was typed.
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

// A name typed with an extension is the message file itself when it is a regular file; any
// other name stands for base + ".ato" (or a case variant). The backup of a ".ato" file replaces
// its extension, that of any other file follows its whole name.
TEST(find_message_names, takes_an_existing_name_as_typed) {
  if (testing::names_ignore_case) GTEST_SKIP() << "F.ato and F.ATO are one file on Windows";
  temp_dir dir;
  // F exists with both spellings of the extension, so typing plain "F" shows that "F.ato" is
  // preferred, while G has only "G.ATO" to be found.
  for (const char* name : {"CLIPS.HLP", "F.ato", "F.ATO", "G.ATO", "X.bak", "NOEXT"}) {
    write_file(dir / name, "");
  }
  // A directory is not a regular file, so "D.HLP" must be treated as a base name and give "D.ato".
  ASSERT_TRUE(std::filesystem::create_directory(dir / "D.HLP"));
  const struct {
    const char* typed;
    bool in_place;
    const char* message_name;
    const char* backup_name;
  } cases[] = {
      {"CLIPS.HLP", true, "CLIPS.HLP", "CLIPS.HLP.bak"},
      {"CLIPS.HLP", false, "CLIPS.HLP", "CLIPS.HLP.bak"},
      {"F.ATO", true, "F.ATO", "F.bak"},
      {"F.ato", true, "F.ato", "F.bak"},
      {"F", true, "F.ato", "F.bak"},
      {"G", true, "G.ATO", "G.bak"},
      {"G.txt", true, "G.ATO", "G.bak"},
      // A backup is read where it stands by -o, -c and -l; in place it names a backup.
      {"X.bak", false, "X.bak", "X.bak.bak"},
      {"X.bak", true, "X.ato", "X.bak"},
      {"NOEXT", true, "NOEXT.ato", "NOEXT.bak"},
      {"D.HLP", true, "D.ato", "D.bak"},
      {"CLIPS.hlp", true, "CLIPS.ato", "CLIPS.bak"},
  };
  for (const auto& c : cases) {
    file_names n = find_message_names(dir / c.typed, c.in_place);
    EXPECT_EQ(n.message_name, dir / c.message_name) << c.typed << " " << c.in_place;
    EXPECT_EQ(n.backup_name, dir / c.backup_name) << c.typed << " " << c.in_place;
  }
}

// Where the file system ignores case, a name that differs only in case is the file itself, and
// the run shows and keeps the name as the directory holds it.
TEST(find_message_names, gives_the_name_as_stored_where_case_is_ignored) {
  if (!testing::names_ignore_case) GTEST_SKIP() << "names are exact here";
  temp_dir dir;
  write_file(dir / "FORUM.ATO", "");
  write_file(dir / "Notes.Txt", "");
  const struct {
    const char* typed;
    const char* message_name;
  } cases[] = {{"forum", "FORUM.ATO"}, {"forum.ato", "FORUM.ATO"}, {"NOTES.TXT", "Notes.Txt"}};
  for (const auto& c : cases) {
    EXPECT_EQ(find_message_names(dir / c.typed, true).message_name, dir / c.message_name)
        << c.typed;
  }
  write_file(dir / "Forum.Bak", "");
  EXPECT_EQ(find_backup(find_message_names(dir / "forum", true)), dir / "Forum.Bak");
}

TEST(find_backup, finds_a_backup_under_any_case_of_its_extension) {
  temp_dir dir;
  write_file(dir / "CLIPS.HLP", "");
  write_file(dir / "CLIPS.HLP.BAK", "");
  write_file(dir / "F.ato", "");
  EXPECT_EQ(find_backup(find_message_names(dir / "CLIPS.HLP", true)), dir / "CLIPS.HLP.BAK");
  // F has no backup yet, so this check has to come before F.Bak is written below.
  EXPECT_EQ(find_backup(find_message_names(dir / "F.ato", true)), std::nullopt);
  write_file(dir / "F.Bak", "");
  EXPECT_EQ(find_backup(find_message_names(dir / "F.ato", true)), dir / "F.Bak");
}

TEST(find_extension_variant, finds_the_first_name_in_byte_order) {
  if (testing::names_ignore_case) GTEST_SKIP() << "FORUM.aTo and FORUM.ATO are one file on Windows";
  temp_dir dir;
  write_file(dir / "FORUM.aTo", "");
  write_file(dir / "FORUM.ATO", "");
  write_file(dir / "FORUMX.ato", "");
  write_file(dir / "forum.ato", "");
  // "A" (0x41) sorts before "a" (0x61), so FORUM.ATO wins over FORUM.aTo. The answer is the bare
  // file name, without the directory passed in.
  EXPECT_EQ(find_extension_variant(dir.path() + "/", "FORUM", "ato"), "FORUM.ATO");
  EXPECT_EQ(find_extension_variant(dir.path() + "/", "FORUM", "bak"), std::nullopt);
  // A directory that does not exist gives no name rather than an error.
  EXPECT_EQ(find_extension_variant(dir.path() + "/nowhere/", "FORUM", "ato"), std::nullopt);
}

}  // namespace
}  // namespace korvant
