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

TEST_F(corpus_e2e, real_forum_files_lose_nothing) {
  const corpus_case cases[] = {
      {"600TO.LT", 2}, {"WP2MAC.CBL", 0}, {"CLIPS.HLP", 0}, {"SWITCH.USE", 9}, {"SIGHST.THD", 1},
  };
  for (const corpus_case& c : cases) {
    std::string original = corpus(c.file);
    write_file(dir / "REAL.ato", original);
    run_result r = run({"REAL"});
    EXPECT_EQ(r.status, 0) << c.file;
    EXPECT_EQ(r.out, complete_screen("REAL.ato", c.messages)) << c.file;
    std::string sorted = read_file(dir / "REAL.ato");
    EXPECT_EQ(sorted_lines_of(sorted), sorted_lines_of(original)) << c.file;
    EXPECT_EQ(read_file(dir / "REAL.bak"), original) << c.file;
    ::unlink((dir / "REAL.bak").c_str());
  }
}

TEST_F(corpus_e2e, files_without_completed_headers_come_back_whole) {
  for (const char* file : {"WP2MAC.CBL", "CLIPS.HLP"}) {
    write_file(dir / "REAL.ato", corpus(file));
    ASSERT_EQ(run({"REAL"}).status, 0);
    EXPECT_EQ(read_file(dir / "REAL.ato"), corpus(file)) << file;
    ::unlink((dir / "REAL.bak").c_str());
  }
}

TEST_F(corpus_e2e, switch_use_keeps_its_introduction_and_dates_its_threads) {
  std::string original = corpus("SWITCH.USE");
  write_file(dir / "SWITCH.ato", original);
  ASSERT_EQ(run({"SWITCH"}).status, 0);
  std::string sorted = read_file(dir / "SWITCH.ato");
  std::size_t intro_end = original.find("#: ");
  EXPECT_EQ(sorted.substr(0, intro_end), original.substr(0, intro_end));
  // Its three threads already stand together, each in date order (37027 of 23-Aug-91
  // belongs to the first thread, 36915 of 18-Aug-91 opens the second), so nothing moves.
  EXPECT_EQ(sorted, original);
}

}  // namespace
}  // namespace korvant::testing
