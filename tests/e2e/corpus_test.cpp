#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

struct corpus_case {
  const char* file;
  int messages;
};

// The real forum files live beside the project, not in it.
class corpus_e2e : public e2e {
 protected:
  void SetUp() override {
    if (!file_exists(corpus_dir() + "/SOURCES.md")) {
      GTEST_SKIP() << "the real forum files are not at " << corpus_dir();
    }
  }
};

// Each of these files already stands in order, so the new file is the old one byte for byte.
TEST_F(corpus_e2e, real_forum_files_in_order_come_back_unchanged) {
  const corpus_case cases[] = {
      {"600TO.LT", 2},
      // No completed header: nothing to order.
      {"WP2MAC.CBL", 0},
      // The 1984 layout: a blank before "#:", the date line after Sb:.
      {"CLIPS.HLP", 1},
      // An introduction before the first message, which stays first, then three threads that
      // already stand together, each in date order (37027 of 23-Aug-91 belongs to the first
      // thread, 36915 of 18-Aug-91 opens the second).
      {"SWITCH.USE", 9},
      {"SIGHST.THD", 1},
  };
  for (const corpus_case& c : cases) {
    std::string original = corpus(c.file);
    write_file(dir / "REAL.ato", original);
    run_result r = run({"REAL"});
    EXPECT_EQ(r.status, 0) << c.file;
    EXPECT_EQ(r.out, complete_screen("REAL.ato", c.messages)) << c.file;
    std::string sorted = read_file(dir / "REAL.ato");
    // A line lost or changed shows in the first check, a message moved only in the second.
    EXPECT_EQ(sorted_lines_of(sorted), sorted_lines_of(original)) << c.file;
    EXPECT_EQ(sorted, original) << c.file;
    EXPECT_EQ(read_file(dir / "REAL.bak"), original) << c.file;
    std::filesystem::remove(dir / "REAL.bak");
  }
}

// The real files as they stand named: each is the message file itself, in every mode, and the
// backup of a name that is not .ato follows the whole name.
TEST_F(corpus_e2e, real_files_work_under_their_own_names) {
  const struct {
    const char* file;
    const char* listing;  // -l's lines
  } cases[] = {
      {"CLIPS.HLP", "1\t1\t1984-06-27 10:24:45\t1984-06-27 10:24:45\tThe ACP Mystery\n"},
      {"SIGHST.THD", "1\t1\t1983-10-24 01:29:44\t1983-10-24 01:29:44\tdidn't want to ask\n"},
      {"600TO.LT", "1\t2\t1989-06-18 12:42:16\t1989-06-24 14:38:08\tTandy 600 to IBM\n"},
      {"SWITCH.USE", nullptr},
      {"WP2MAC.CBL", ""},
  };
  for (const auto& c : cases) {
    const std::string original = corpus(c.file);
    write_file(dir / c.file, original);
    run_result listed = run({"-l", c.file});
    EXPECT_EQ(listed.status, 0) << c.file;
    if (c.listing != nullptr) {
      EXPECT_EQ(listed.out, c.listing) << c.file;
    }
    run_result checked = run({"-c", c.file});
    EXPECT_EQ(checked.status, 0) << c.file << checked.out;
    EXPECT_NE(checked.out.find(std::string(c.file) + ": "), std::string::npos) << c.file;
    EXPECT_EQ(run({"-q", "-o", "OUT", c.file}).status, 0) << c.file;
    EXPECT_EQ(read_file(dir / "OUT"), original) << c.file;
    EXPECT_EQ(run({"-q", c.file}).status, 0) << c.file;
    EXPECT_EQ(read_file(dir / c.file), original) << c.file;
    EXPECT_EQ(read_file(dir / (std::string(c.file) + ".bak")), original) << c.file;
    shell("rm -f '" + dir.path() + "'/*");
  }
}

}  // namespace
}  // namespace korvant::testing
