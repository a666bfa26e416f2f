/*
 * Exercises the file helpers against real directories: renaming and removing names, choosing the
 * work directory, work files, and private files that are written first and linked to a name later.
 * The helpers that act on names return 0 or an errno value, which the tests compare directly,
 * while a work area reports failure by throwing file_error. Where Windows cannot behave as POSIX
 * does, a test either checks a weaker promise or is skipped.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/file_error.h"
#include "platform/file_status.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/work_files.h"
#include "run/run_texts.h"
#include "support/platform_layer.h"
#include "support/temp_dir.h"
#include "support/test_system.h"

namespace korvant {
namespace {

using testing::temp_dir;
using testing::write_file;

TEST(rename_no_replace, never_overwrites) {
  temp_dir dir;
  write_file(dir / "a", "A");
  write_file(dir / "b", "B");
  EXPECT_EQ(rename_no_replace(dir / "a", dir / "b"), EEXIST);
  EXPECT_EQ(testing::read_file(dir / "b"), "B");
  EXPECT_EQ(rename_no_replace(dir / "a", dir / "c"), 0);
  EXPECT_EQ(testing::read_file(dir / "c"), "A");
}

// Close-down takes back a name and renames the backup there while the new file is still open:
// the name must be free at once, as POSIX frees it (Windows would keep an open file's name).
TEST(remove_name, frees_the_name_at_once_even_while_the_file_is_open) {
  temp_dir dir;
  private_file f = create_private_file(dir.path(), "NEW.ato", true);
  ASSERT_TRUE(f.fd.is_open()) << std::strerror(f.error);
  ASSERT_EQ(link_private_file(f, dir / "NEW.ato"), 0);
  EXPECT_EQ(remove_name(dir / "NEW.ato"), 0);
  EXPECT_FALSE(path_exists(dir / "NEW.ato"));
  write_file(dir / "NEW.bak", "the original");
  EXPECT_EQ(rename_no_replace(dir / "NEW.bak", dir / "NEW.ato"), 0);
  EXPECT_EQ(testing::read_file(dir / "NEW.ato"), "the original");
  // A name that was never there is reported, not taken as removed.
  EXPECT_EQ(remove_name(dir / "missing"), ENOENT);
}

TEST(work_directory, prefers_tmp_then_tmpdir_then_slash_tmp) {
  if (testing::windows_layer)
    GTEST_SKIP() << "Windows has TMP, TEMP and its own temporary directory";
  temp_dir one, two;
  const char* old_tmp = std::getenv("TMP");
  const char* old_tmpdir = std::getenv("TMPDIR");
  // The texts are copied because changing the environment may invalidate what getenv returned.
  // From here on the two pointers only tell whether a variable was set.
  std::string saved_tmp = old_tmp ? old_tmp : "", saved_tmpdir = old_tmpdir ? old_tmpdir : "";
  testing::set_environment("TMP", one.path());
  testing::set_environment("TMPDIR", two.path());
  EXPECT_EQ(work_directory(), one.path());
  testing::set_environment("TMP", one / "missing");
  EXPECT_EQ(work_directory(), two.path());
  // A path that exists but is a plain file must be passed over just like a missing one.
  write_file(one / "plain", "");
  testing::set_environment("TMPDIR", one / "plain");
  EXPECT_EQ(work_directory(), "/tmp");
  // A variable that was unset goes back to unset, not to empty. The checks above are EXPECTs, so a
  // failed one still reaches this restoring.
  testing::set_environment("TMP", old_tmp ? std::optional(saved_tmp) : std::nullopt);
  testing::set_environment("TMPDIR", old_tmpdir ? std::optional(saved_tmpdir) : std::nullopt);
}

TEST(work_area, work_files_have_no_name_and_keep_their_bytes) {
  temp_dir dir;
  work_area area(dir.path());
  // `a` is used after the second create(), so the area must not move its earlier files.
  work_file& a = area.create();
  work_file& b = area.create();
  EXPECT_NE(a.fd(), b.fd());
  if (testing::windows_layer) {
    // Windows names them until they are closed, but lets no other process write them.
    ASSERT_EQ(dir.list().size(), 2u);
    EXPECT_TRUE(testing::without_stand_ins(dir.list()).empty());
    EXPECT_FALSE(std::ofstream(dir / dir.list().front(), std::ios::app).is_open())
        << "a work file can be opened for writing";
  } else {
    EXPECT_TRUE(dir.list().empty()) << "a work file can be opened by name";
    file_status status;
    ASSERT_EQ(status_of_open_file(a.fd(), status), 0);
    EXPECT_EQ(status.permissions, 0600u);
  }
  // The length is given because the text holds a null byte. The line feed and \x1a would suffer in
  // a file opened in text mode.
  std::string bytes("k\r\0\x1a\xff\n", 6);
  a.write(bytes.data(), bytes.size());
  a.rewind();
  char back[16];
  EXPECT_EQ(a.read(back, sizeof back), bytes.size());
  EXPECT_EQ(std::string(back, bytes.size()), bytes);
  area.remove_all();
  EXPECT_EQ(area.count(), 0u);
}

// Pieces much smaller and much bigger than the file's buffer, written and read in turn, come
// back in their order whatever path each one took.
TEST(work_area, small_and_large_pieces_keep_their_order) {
  temp_dir dir;
  work_area area(dir.path());
  work_file& f = area.create();
  std::string written;
  // 631089 bytes in all, with sizes just at and below 65536 among them.
  for (std::size_t size : {10u, 300000u, 7u, 65536u, 65535u, 1u, 200000u}) {
    std::string piece(size, '\0');
    // The letter depends on the place in the whole file, not in the piece. As 23 does not divide
    // 65536, a block moved by that much shows: its letters are 9 off.
    for (std::size_t i = 0; i < size; ++i)
      piece[i] = static_cast<char>('a' + (written.size() + i) % 23);
    f.write(piece.data(), piece.size());
    written += piece;
  }
  f.rewind();
  std::string back;
  // The first five reads take 415540 bytes; the last asks for 500000 and gets the 215549 left, so
  // a short read at the end is covered too.
  for (std::size_t size : {3u, 65536u, 250000u, 1u, 100000u, 500000u}) {
    std::string piece(size, '\0');
    piece.resize(f.read(piece.data(), piece.size()));
    back += piece;
  }
  EXPECT_EQ(back.size(), written.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both long strings.
  EXPECT_TRUE(back == written) << "the bytes came back in another order";
  area.remove_all();
}

TEST(work_area, planted_names_neither_stop_nor_reach_it) {
  if (testing::windows_layer) {
    GTEST_SKIP() << "plants symbolic links, which Windows makes only with a privilege";
  }
  temp_dir dir;
  write_file(dir / "target", "keep");
  // Each link leads to `target`, so a work file opened through one of these names would write into
  // it.
  for (int i = 0; i < 1000; ++i) {
    std::filesystem::create_symlink(dir / "target", dir / ("zqp" + std::to_string(i)));
  }
  work_area area(dir.path());
  work_file& f = area.create();
  f.write("x", 1);
  f.rewind();
  EXPECT_EQ(testing::read_file(dir / "target"), "keep");
  // The 1000 links and `target`: the work file has added no entry.
  EXPECT_EQ(dir.list().size(), 1001u);
}

TEST(private_file, is_linked_once_and_never_over_anything) {
  temp_dir dir;
  private_file f = create_private_file(dir.path(), "NEW.ato", true);
  ASSERT_TRUE(f.fd.is_open()) << std::strerror(f.error);
  ASSERT_EQ(write_all(f.fd.get(), "sorted", 6), 0);
  // A private file may be nameless or have a temporary name, and only that name may show in the
  // directory. The 1 added skips the slash after the directory.
  EXPECT_EQ(dir.list(), f.temp_name.empty()
                            ? std::vector<std::string>{}
                            : std::vector<std::string>{f.temp_name.substr(dir.path().size() + 1)});
  write_file(dir / "TAKEN.ato", "someone else's");
  // The refused link must leave `f` usable, since the same file is then linked to a free name.
  EXPECT_EQ(link_private_file(f, dir / "TAKEN.ato"), EEXIST);
  EXPECT_EQ(testing::read_file(dir / "TAKEN.ato"), "someone else's");
  EXPECT_EQ(link_private_file(f, dir / "NEW.ato"), 0);
  EXPECT_EQ(testing::read_file(dir / "NEW.ato"), "sorted");
  EXPECT_EQ(sync_directory(dir.path()), 0);
  EXPECT_EQ(sync_directory(dir / "missing"), ENOENT);
}

// A bare name gives ".", and a file in the root keeps "/", where cutting at the slash would leave
// nothing.
TEST(directory_of, gives_the_directory_part) {
  struct {
    const char* path;
    const char* dir;
  } cases[] = {{"FORUM.ato", "."}, {"a/FORUM.ato", "a"}, {"/FORUM.ato", "/"}, {"/x/y/F", "/x/y"}};
  for (auto& c : cases) EXPECT_EQ(directory_of(c.path), c.dir) << c.path;
}

TEST(work_area, an_unwritable_directory_aborts_with_the_work_file_text) {
  // Constructed outside the try block: a bad directory must show only when a file is created.
  work_area area("/nonexistent-korvant-dir");
  try {
    area.create();
    FAIL() << "no abort";
  } catch (const file_error& e) {
    EXPECT_EQ(e.operation(), file_operation::create);
    EXPECT_EQ(e.path(), "");
    EXPECT_EQ(e.error(), ENOENT);
    // Called inside the handler, because current_exception() is null once the handler has ended.
    EXPECT_EQ(abort_for(std::current_exception()).screen_text(),
              "\nProgram Aborted.  Unable to open temporary work file.\n\n");
  }
}

}  // namespace
}  // namespace korvant
