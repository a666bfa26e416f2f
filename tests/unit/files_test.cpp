#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/file_error.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/work_files.h"
#include "run/run_texts.h"
#include "support/temp_dir.h"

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

TEST(work_directory, prefers_tmp_then_tmpdir_then_slash_tmp) {
  temp_dir one, two;
  const char* old_tmp = std::getenv("TMP");
  const char* old_tmpdir = std::getenv("TMPDIR");
  std::string saved_tmp = old_tmp ? old_tmp : "", saved_tmpdir = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMP", one.path().c_str(), 1);
  ::setenv("TMPDIR", two.path().c_str(), 1);
  EXPECT_EQ(work_directory(), one.path());
  ::setenv("TMP", (one / "missing").c_str(), 1);
  EXPECT_EQ(work_directory(), two.path());
  write_file(one / "plain", "");
  ::setenv("TMPDIR", (one / "plain").c_str(), 1);
  EXPECT_EQ(work_directory(), "/tmp");
  old_tmp ? ::setenv("TMP", saved_tmp.c_str(), 1) : ::unsetenv("TMP");
  old_tmpdir ? ::setenv("TMPDIR", saved_tmpdir.c_str(), 1) : ::unsetenv("TMPDIR");
}

TEST(work_area, work_files_have_no_name_and_keep_their_bytes) {
  temp_dir dir;
  work_area area(dir.path());
  work_file& a = area.create();
  work_file& b = area.create();
  EXPECT_NE(a.fd(), b.fd());
  EXPECT_TRUE(dir.list().empty()) << "a work file can be opened by name";
  struct stat st;
  ASSERT_EQ(::fstat(a.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string bytes("k\r\0\x1a\xff\n", 6);
  a.write(bytes.data(), bytes.size());
  a.rewind();
  char back[16];
  EXPECT_EQ(a.read(back, sizeof back), bytes.size());
  EXPECT_EQ(std::string(back, bytes.size()), bytes);
  area.remove_all();
  EXPECT_EQ(area.count(), 0u);
}

TEST(work_area, planted_names_neither_stop_nor_reach_it) {
  temp_dir dir;
  write_file(dir / "target", "keep");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / ("zqp" + std::to_string(i))).c_str()), 0);
  }
  work_area area(dir.path());
  work_file& f = area.create();
  f.write("x", 1);
  f.rewind();
  EXPECT_EQ(testing::read_file(dir / "target"), "keep");
  EXPECT_EQ(dir.list().size(), 1001u);
}

TEST(private_file, is_linked_once_and_never_over_anything) {
  temp_dir dir;
  private_file f = create_private_file(dir.path(), "NEW.ato", true);
  ASSERT_TRUE(f.fd.is_open()) << std::strerror(f.error);
  ASSERT_EQ(::write(f.fd.get(), "sorted", 6), 6);
  EXPECT_EQ(dir.list(), f.temp_name.empty()
                            ? std::vector<std::string>{}
                            : std::vector<std::string>{f.temp_name.substr(dir.path().size() + 1)});
  write_file(dir / "TAKEN.ato", "someone else's");
  EXPECT_EQ(link_private_file(f, dir / "TAKEN.ato"), EEXIST);
  EXPECT_EQ(testing::read_file(dir / "TAKEN.ato"), "someone else's");
  EXPECT_EQ(link_private_file(f, dir / "NEW.ato"), 0);
  EXPECT_EQ(testing::read_file(dir / "NEW.ato"), "sorted");
  EXPECT_EQ(sync_directory(dir.path()), 0);
  EXPECT_EQ(sync_directory(dir / "missing"), ENOENT);
}

TEST(directory_of, gives_the_directory_part) {
  struct {
    const char* path;
    const char* dir;
  } cases[] = {{"FORUM.ato", "."}, {"a/FORUM.ato", "a"}, {"/FORUM.ato", "/"}, {"/x/y/F", "/x/y"}};
  for (auto& c : cases) EXPECT_EQ(directory_of(c.path), c.dir) << c.path;
}

TEST(work_area, an_unwritable_directory_aborts_with_the_work_file_text) {
  work_area area("/nonexistent-korvant-dir");
  try {
    area.create();
    FAIL() << "no abort";
  } catch (const file_error& e) {
    EXPECT_EQ(e.operation(), file_operation::create);
    EXPECT_EQ(e.path(), "");
    EXPECT_EQ(e.error(), ENOENT);
    EXPECT_EQ(abort_for(std::current_exception()).screen_text(),
              "\nProgram Aborted.  Unable to open temporary work file.\n\n");
  }
}

}  // namespace
}  // namespace korvant
