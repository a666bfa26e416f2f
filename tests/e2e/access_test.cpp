#include <sys/stat.h>
#include <sys/xattr.h>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

// Whether user "nobody" may read `path`.
bool nobody_can_read(const std::string& path) {
  return shell("setpriv --reuid=65534 --regid=65534 --clear-groups cat '" + path +
               "' >/dev/null 2>&1 && echo yes") == "yes\n";
}

std::string acl_of(const std::string& path) {
  return shell("getfacl --omit-header '" + path + "' 2>&1");
}

// The sorted file gives nobody access that the original did not: an ACL that keeps a user
// out stays, one that only the directory would give is not taken, and the file's other
// extended attributes go with it. These need root (setpriv) and setfacl.
class access : public e2e {
 protected:
  void SetUp() override {
    if (!can_drop_privileges()) GTEST_SKIP() << "needs root, to read as user nobody";
    if (shell("command -v setfacl").empty()) GTEST_SKIP() << "setfacl is not installed";
    ::chmod(dir.path().c_str(), 0755);  // nobody may look in; the files decide
    write_file(dir / "FORUM.ato", sample());
  }

  void expect_sorted() {
    run_result r = run({"FORUM"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir / "FORUM.ato"), read_file(source_dir() + "/examples/FORUM.sorted"));
  }
};

TEST_F(access, an_acl_that_keeps_a_user_out_stays_with_the_sorted_file) {
  if (!linux_layer) GTEST_SKIP() << "only the Linux layer keeps extended attributes and ACLs";
  ::chmod((dir / "FORUM.ato").c_str(), 0644);
  ASSERT_EQ(shell("setfacl -m u:nobody:--- '" + dir / "FORUM.ato" + "' && echo ok"), "ok\n");
  ASSERT_FALSE(nobody_can_read(dir / "FORUM.ato"));
  const std::string acl = acl_of(dir / "FORUM.ato");
  expect_sorted();
  EXPECT_EQ(acl_of(dir / "FORUM.ato"), acl);
  EXPECT_FALSE(nobody_can_read(dir / "FORUM.ato"));
}

TEST_F(access, a_default_acl_of_the_directory_gives_the_sorted_file_nothing) {
  if (!linux_layer) GTEST_SKIP() << "only the Linux layer keeps extended attributes and ACLs";
  ::chmod((dir / "FORUM.ato").c_str(), 0640);
  ASSERT_EQ(shell("setfacl -d -m u:nobody:r '" + dir.path() + "' && echo ok"), "ok\n");
  ASSERT_FALSE(nobody_can_read(dir / "FORUM.ato"));
  expect_sorted();
  EXPECT_FALSE(nobody_can_read(dir / "FORUM.ato"));
  struct stat st;
  ASSERT_EQ(::stat((dir / "FORUM.ato").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(acl_of(dir / "FORUM.ato"), acl_of(dir / "FORUM.bak"));
}

TEST_F(access, extended_attributes_go_with_the_sorted_file) {
  if (!linux_layer) GTEST_SKIP() << "only the Linux layer keeps extended attributes and ACLs";
  const struct {
    const char* name;
    std::string value;
  } attributes[] = {
      {"user.origin", "captured 1991"}, {"user.empty", ""}, {"user.bytes", "\x01\0\xff"}};
  for (const auto& a : attributes) {
    ASSERT_EQ(::setxattr((dir / "FORUM.ato").c_str(), a.name, a.value.data(), a.value.size(), 0), 0)
        << a.name;
  }
  expect_sorted();
  for (const auto& a : attributes) {
    std::string kept(64, '\0');
    ssize_t size = ::getxattr((dir / "FORUM.ato").c_str(), a.name, kept.data(), kept.size());
    ASSERT_GE(size, 0) << a.name;
    kept.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(kept, a.value) << a.name;
  }
}

// A link into a directory that nobody may enter: the file there is sorted, and no file that
// nobody may read takes the link's place.
TEST_F(access, a_link_into_a_private_directory_stays_a_link) {
  ::mkdir((dir / "private").c_str(), 0700);
  ::rename((dir / "FORUM.ato").c_str(), (dir / "private/FORUM.ato").c_str());
  ::chmod((dir / "private/FORUM.ato").c_str(), 0644);
  ASSERT_EQ(::symlink("private/FORUM.ato", (dir / "FORUM.ato").c_str()), 0);
  expect_sorted();
  struct stat st;
  ASSERT_EQ(::lstat((dir / "FORUM.ato").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(files(), (std::vector<std::string>{"FORUM.ato", "private"}));
  EXPECT_FALSE(nobody_can_read(dir / "FORUM.ato"));
  EXPECT_EQ(read_file(dir / "private/FORUM.bak"), sample());
}

}  // namespace
}  // namespace korvant::testing
