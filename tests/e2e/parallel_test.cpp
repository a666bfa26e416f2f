#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

// What one run leaves for the user to see.
struct run_outcome {
  run_result result;
  std::string sorted;
  strings files;
};

// The new file, the screen, standard error and every file left behind are the same for any
// number of workers. Tiny task sizes put task borders inside headers, inside long lines
// split into pieces, between a date line and its header and inside runs of line ends.
TEST_F(e2e, every_thread_count_gives_the_same_run) {
  std::string hostile;
  for (int i = 0; i < 300; ++i) {
    hostile += "#: " + std::to_string(i) + " S1/x\n" + (i % 7 ? "    1" : "    ") +
               std::to_string(i % 28 + 1) + (i % 5 ? "-Jan-91" : "-xyz-91") + " 10:00:0" +
               std::to_string(i % 10) + "\r\nSb: #" + std::string(i % 90, '-') + "T" +
               std::to_string(i % 17) + "\nFm: a\r\n" + (i % 11 ? "To: b\r\n" : "To b\r\n") +
               std::string(i % 200, 'x') + "\n\n\r\n" + (i % 13 ? "" : "#\r\n# b: x\r\n");
  }
  const struct {
    const char* what;
    std::vector<std::string> generator_args;
    std::string bytes;
  } inputs[] = {
      {"generated", {"--messages", "2000", "--threads", "150", "--seed", "21"}, ""},
      {"own threads", {"--messages", "800", "--own-threads", "--seed", "22"}, ""},
      {"hostile", {}, hostile + "\x1a" + "after the end\r\n"},
      {"the sample", {}, sample()},
  };
  for (auto& input : inputs) {
    if (input.generator_args.empty()) {
      write_file(dir / "original", input.bytes);
    } else {
      std::vector<std::string> args = input.generator_args;
      args.push_back(dir / "original");
      generate(args);
    }
    const std::string original = read_file(dir / "original");
    std::vector<run_outcome> outcomes;
    const struct {
      const char* parallel;
      const char* chunk;
      const char* copy;
      const char* budget;  // -S: records held at once, past which they spill to work files
    } settings[] = {{"1", "0", "0", nullptr},
                    {"2", "1", "1", nullptr},
                    {"3", "7", "100", nullptr},
                    {"8", "100", "13", nullptr},
                    {"3", "64", "0", "2048b"}};
    for (auto& s : settings) {
      write_file(dir / "F.ato", original);
      run_options options;
      options.tuned = true;  // task borders fall everywhere
      options.env = {std::string("KORVANT_TEST_CHUNK_BYTES=") + s.chunk,
                     std::string("KORVANT_TEST_COPY_BYTES=") + s.copy};
      strings args = {std::string("--parallel=") + s.parallel, "F"};
      if (s.budget != nullptr) args.insert(args.begin(), {"-S", s.budget});
      run_result r = run(args, options);
      outcomes.push_back({r, read_file(dir / "F.ato"), files()});
      EXPECT_TRUE(read_file(dir / "F.bak") == original) << input.what << " " << s.parallel;
      std::filesystem::remove(dir / "F.ato");
      std::filesystem::remove(dir / "F.bak");
    }
    EXPECT_EQ(outcomes[0].result.status, 0) << input.what << "\n" << outcomes[0].result.out;
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
      const char* n = settings[i].parallel;
      EXPECT_TRUE(outcomes[i].sorted == outcomes[0].sorted) << input.what << ", N = " << n;
      EXPECT_EQ(outcomes[i].result.out, outcomes[0].result.out) << input.what << ", N = " << n;
      EXPECT_EQ(outcomes[i].result.err, outcomes[0].result.err) << input.what << ", N = " << n;
      EXPECT_EQ(outcomes[i].result.status, outcomes[0].result.status) << input.what;
      EXPECT_EQ(outcomes[i].files, outcomes[0].files) << input.what << ", N = " << n;
    }
    EXPECT_TRUE(work_files().empty()) << input.what;
  }
}

}  // namespace
}  // namespace korvant::testing
