#include <sys/stat.h>

#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

TEST_F(e2e, any_typed_extension_works_on_the_ato_file) {
  for (const char* argument : {"FORUM", "FORUM.ATO", "FORUM.TXT"}) {
    write_file(dir / "FORUM.ato", sample());
    run_result r = run({argument});
    EXPECT_EQ(r.status, 0) << argument;
    EXPECT_EQ(r.out, complete_screen("FORUM.ato", 12)) << argument;
    EXPECT_EQ(files(), (strings{"FORUM.ato", "FORUM.bak"})) << argument;
    ::unlink((dir / "FORUM.bak").c_str());
  }
}

// The extension starts at the last "." of the file's own name.
TEST_F(e2e, a_name_with_several_dots_keeps_all_but_the_last) {
  const struct {
    const char* argument;
    const char* file;
    const char* backup;
  } cases[] = {
      {"my.forum.ato", "my.forum.ato", "my.forum.bak"},
      {"my.forum.TXT", "my.forum.ato", "my.forum.bak"},
      {"my.forum", "my.ato", "my.bak"},
  };
  for (auto& c : cases) {
    write_file(dir / c.file, sample());
    run_result r = run({c.argument});
    EXPECT_EQ(r.status, 0) << c.argument << "\n" << r.out;
    EXPECT_EQ(r.out, complete_screen(c.file, 12)) << c.argument;
    EXPECT_EQ(files(), (strings{c.file, c.backup})) << c.argument;
    ::unlink((dir / c.file).c_str());
    ::unlink((dir / c.backup).c_str());
  }
}

TEST_F(e2e, dots_in_directory_names_belong_to_the_directories) {
  ::mkdir((dir / "a.b").c_str(), 0700);
  ::mkdir((dir / "a.b/msg").c_str(), 0700);
  const struct {
    std::string argument;
    std::string cwd;   // under the test's directory; empty for the directory itself
    std::string base;  // the file in a.b/msg, without its extension
    std::string shown;
  } cases[] = {
      {"./FORUM.ATO", "a.b/msg", "FORUM", "./FORUM.ato"},
      {"../msg/FORUM.ATO", "a.b/msg", "FORUM", "../msg/FORUM.ato"},
      {"a.b/msg/FORUM", "", "FORUM", "a.b/msg/FORUM.ato"},
      {dir / "a.b/msg/forum.x.y", "", "forum.x", dir / "a.b/msg/forum.x.ato"},
  };
  for (const auto& c : cases) {
    const std::string base = dir / ("a.b/msg/" + c.base);
    write_file(base + ".ato", sample());
    run_options options;
    options.cwd = c.cwd.empty() ? dir.path() : dir / c.cwd;
    run_result r = run({c.argument}, options);
    EXPECT_EQ(r.status, 0) << c.argument;
    EXPECT_EQ(r.out, complete_screen(c.shown, 12)) << c.argument;
    EXPECT_EQ(read_file(base + ".ato"), read_file(source_dir() + "/examples/FORUM.sorted"))
        << c.argument;
    EXPECT_EQ(read_file(base + ".bak"), sample()) << c.argument;
    ::unlink((base + ".bak").c_str());
    ::unlink((base + ".ato").c_str());
  }
}

// As with sed -i: a symbolic link at the name becomes the backup, still pointing at the
// original, and the sorted file takes its place.
// As sed --follow-symlinks does: the file sorted is the one the link points to, link by link
// (a relative target counts from the link's directory); the link stays as it was, and the
// backup stands beside the file sorted.
TEST_F(e2e, a_symbolic_link_at_the_name_is_followed_to_the_file_it_points_to) {
  const struct {
    const char* what;
    strings links;  // "NAME>TARGET", made in this order
    const char* sorted;
    const char* backup;
    const char* shown;  // the name on the screen: the links' targets joined as they stand
  } cases[] = {
      {"a link beside its file", {"LINK.ato>REAL.ato"}, "REAL.ato", "REAL.bak", "REAL.ato"},
      {"a link into a directory",
       {"LINK.ato>sub/REAL.TXT"},
       "sub/REAL.TXT",
       "sub/REAL.TXT.bak",
       "sub/REAL.TXT"},
      {"a chain of links",
       {"sub/HOP.ato>../REAL.ato", "LINK.ato>sub/HOP.ato"},
       "REAL.ato",
       "REAL.bak",
       "sub/../REAL.ato"},
  };
  for (const auto& c : cases) {
    ::mkdir((dir / "sub").c_str(), 0700);
    write_file(dir / c.sorted, sample());
    for (const std::string& link : c.links) {
      const std::size_t arrow = link.find('>');
      ASSERT_EQ(::symlink(link.substr(arrow + 1).c_str(), (dir / link.substr(0, arrow)).c_str()), 0)
          << c.what;
    }
    run_result r = run({"LINK"});
    EXPECT_EQ(r.out, complete_screen(c.shown, 12)) << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    for (const std::string& link : c.links) {
      struct stat st;
      ASSERT_EQ(::lstat((dir / link.substr(0, link.find('>'))).c_str(), &st), 0) << c.what;
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": " << link;
    }
    EXPECT_EQ(read_file(dir / c.sorted), read_file(source_dir() + "/examples/FORUM.sorted"))
        << c.what;
    EXPECT_EQ(read_file(dir / c.backup), sample()) << c.what;
    EXPECT_FALSE(file_exists(dir / "LINK.bak")) << c.what;
    shell("rm -rf '" + dir.path() + "'/*");
  }
}

TEST_F(e2e, an_upper_case_extension_is_found_and_kept) {
  write_file(dir / "FORUM.ATO", sample());
  write_file(dir / "FORUM.Ato", "second in byte order");
  run_result r = run({"FORUM"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, complete_screen("FORUM.ATO", 12));
  EXPECT_EQ(files(), (strings{"FORUM.ATO", "FORUM.Ato", "FORUM.bak"}));
  EXPECT_EQ(read_file(dir / "FORUM.bak"), sample());
  EXPECT_EQ(read_file(dir / "FORUM.Ato"), "second in byte order");
  EXPECT_EQ(read_file(dir / "FORUM.ATO"), read_file(source_dir() + "/examples/FORUM.sorted"));
}

TEST_F(e2e, a_directory_in_place_of_the_file_is_refused) {
  ::mkdir((dir / "FORUM.ato").c_str(), 0700);
  run_result r = run({"FORUM"});
  EXPECT_EQ(r.out, screen_after_banner(
                       {"", "Program Aborted.  The file FORUM.ato is not a regular file.", ""}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(files(), strings{"FORUM.ato"});
}

TEST_F(e2e, long_names_work_until_the_system_refuses_them) {
  std::string base(200, 'n');
  write_file(dir / (base + ".ato"), sample());
  run_result r = run({base});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / (base + ".bak")), sample());

  // The longest name the directory takes does for -o's output too: the new file's name
  // while it is written is shortened to fit, with and without unnamed files.
  const std::string longest(255, 'o');
  for (const char* fault : {"", "open_tmpfile:95"}) {
    run_options options;
    if (*fault != '\0') {
      options.env = {"LD_PRELOAD=" KORVANT_FAULT_INJECTION, "ASAN_OPTIONS=verify_asan_link_order=0",
                     std::string("KORVANT_FAULT_ALWAYS=") + fault};
    }
    run_result out = run({"-q", "-o", longest, base + ".bak"}, options);
    EXPECT_EQ(out.status, 0) << fault << out.err;
    EXPECT_EQ(read_file(dir / longest), read_file(source_dir() + "/examples/FORUM.sorted"))
        << fault;
    ::unlink((dir / longest).c_str());
  }

  std::string too_long(300, 'm');
  run_result refused = run({too_long});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Program Aborted.  The file " + too_long.substr(0, 40)),
            std::string::npos);
  EXPECT_NE(refused.out.find("cannot be opened (File name too long)."), std::string::npos)
      << refused.out;
}

}  // namespace
}  // namespace korvant::testing

namespace korvant::testing {
namespace {

// A name with control bytes (ESC, BEL, CR) never reaches standard output or standard error
// raw, in any mode: outside the screen, which shows every byte as the PC did, the name is
// quoted as coreutils quotes it, so that a terminal is not steered by it.
TEST_F(e2e, control_bytes_of_a_name_never_reach_a_terminal_raw) {
  const std::string name = "x\x1b[2J\a\r";
  const std::string quoted = "'x'$'\\033''[2J'$'\\a\\r'";
  write_file(dir / (name + ".ato"), sample());
  const struct {
    const char* what;
    strings args;
    std::string said;  // what standard output and standard error must hold, quoted
  } cases[] = {
      {"sorted in place", {name}, ""},
      {"in place, quiet, missing", {"-q", "nope" + name}, "'nope" + quoted.substr(1) + "'.ato'"},
      {"a missing file, transcript", {"nope" + name}, "'nope" + quoted.substr(1) + "'.ato'"},
      {"checked", {"-c", name}, quoted + "'.ato'"},
      {"checked, missing", {"-c", name + "y"}, ""},
      {"listed", {"-l", name, name}, ""},
      {"to standard output", {"-o", "-", name}, ""},
      {"to standard output, missing", {"-q", "-o", "-", "nope" + name}, ""},
      {"a usage error", {"--thread-order=" + name, name}, quoted},
      {"an output that is a directory", {"-o", ".", name}, ""},
  };
  for (const auto& c : cases) {
    if (file_exists(dir / (name + ".bak"))) {
      ::unlink((dir / (name + ".ato")).c_str());
      ::rename((dir / (name + ".bak")).c_str(), (dir / (name + ".ato")).c_str());
    }
    run_result r = run(c.args);
    // -o - writes the sorted messages themselves on standard output, CR LF and all.
    const bool data_out = std::find(c.args.begin(), c.args.end(), "-") != c.args.end();
    for (char control : {'\x1b', '\a', '\r'}) {
      EXPECT_EQ(r.err.find(control), std::string::npos) << c.what << ": " << r.err;
      if (!data_out) {
        EXPECT_EQ(r.out.find(control), std::string::npos) << c.what << ": " << r.out;
      }
    }
    if (!c.said.empty()) {
      EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << c.what << r.out << r.err;
    }
  }
}

}  // namespace
}  // namespace korvant::testing
