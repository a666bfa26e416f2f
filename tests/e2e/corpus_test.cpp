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

}  // namespace
}  // namespace korvant::testing
