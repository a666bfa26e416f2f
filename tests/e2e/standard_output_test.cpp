// Standard output as GNU tools treat it: what --help, --version, -c, -l and -o - give goes
// there alone, a write that fails there is an error, and a reader that has gone ends the run
// quietly.

#include <signal.h>

#include <cstdlib>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

// The runs whose only output is standard output, on the sample as A.ato (and B.ato).
const strings results_on_standard_output[] = {
    {"--help"}, {"--version"}, {"-l", "A"}, {"-l", "A", "B"}, {"-c", "A"}, {"-o", "-", "A"},
};

std::string shown(const strings& args) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

class standard_output : public e2e {
 protected:
  void SetUp() override {
    write_file(dir / "A.ato", sample());
    write_file(dir / "B.ato", sample());
  }

  // Nothing was written, moved or left behind.
  void expect_untouched(const std::string& what) {
    EXPECT_EQ(files(), (strings{"A.ato", "B.ato"})) << what;
    EXPECT_EQ(read_file(dir / "A.ato"), sample()) << what;
    EXPECT_TRUE(work_files().empty()) << what;
  }
};

// As coreutils' close_stdout says it, once, whatever the number of files.
TEST_F(standard_output, that_is_full_is_a_write_error) {
  run_options full;
  full.output_file = "/dev/full";
  for (const strings& args : results_on_standard_output) {
    run_result r = run(args, full);
    // A check whose answer was not written is trouble, not a file out of order.
    EXPECT_EQ(r.status, args[0] == "-c" ? 2 : 1) << shown(args);
    EXPECT_EQ(r.err, "korvant: write error: No space left on device\n") << shown(args);
    expect_untouched(shown(args));
  }
  // -q -c writes nothing, so there is nothing to fail.
  run_result quiet = run({"-q", "-c", "A"}, full);
  EXPECT_EQ(quiet.status, 1);  // the sample is not in order
  EXPECT_EQ(quiet.err, "");
}

// The reader has what it wanted (`| head`): the run ends by SIGPIPE, as cat or sort would,
// says nothing and leaves nothing behind. A run in place has its file complete before the
// screen matters, and goes on.
TEST_F(standard_output, whose_reader_has_gone_ends_the_run_quietly) {
  run_options gone;
  gone.output_reader_gone = true;
  for (const strings& args : results_on_standard_output) {
    run_result r = run(args, gone);
    EXPECT_EQ(r.signal, SIGPIPE) << shown(args) << ": status " << r.status;
    EXPECT_EQ(r.err, "") << shown(args);
    expect_untouched(shown(args));
  }
  run_result in_place = run({"A"}, gone);
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  EXPECT_EQ(in_place.err, "");
  EXPECT_EQ(read_file(dir / "A.ato"), read_file(source_dir() + "/examples/FORUM.sorted"));
  EXPECT_EQ(read_file(dir / "A.bak"), sample());
}

// The same through a shell, with a file far larger than what the pipe holds, so that head
// leaves while the copy runs.
TEST_F(standard_output, cut_short_by_head_in_a_shell) {
  generate({"--size", "20000000", "--seed", "3", dir / "BIG.ato"});
  const std::string big = read_file(dir / "BIG.ato");
  const std::string command = "cd " + dir.path() + " && TMP=" + work.path() + " " +
                              korvant_binary() +
                              " -o - BIG.ato 2>err | head -c 100 >/dev/null; "
                              "echo ${PIPESTATUS[0]} >status";
  ASSERT_EQ(std::system(("bash -c '" + command + "'").c_str()), 0);
  EXPECT_EQ(read_file(dir / "status"), "141\n");
  EXPECT_EQ(read_file(dir / "err"), "");
  EXPECT_TRUE(read_file(dir / "BIG.ato") == big);
  EXPECT_EQ(files(), (strings{"A.ato", "B.ato", "BIG.ato", "err", "status"}));
  EXPECT_TRUE(work_files().empty());
}

}  // namespace
}  // namespace korvant::testing
