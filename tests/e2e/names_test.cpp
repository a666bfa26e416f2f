#include "e2e/e2e.h"

namespace korvant::testing {
namespace {

using strings = std::vector<std::string>;

TEST_F(e2e, any_typed_extension_works_on_the_ato_file) {
  // No FORUM.TXT ever exists: the typed extension is dropped and FORUM.ato is sorted, under that
  // name on the screen.
  for (const char* argument : {"FORUM", "FORUM.ATO", "FORUM.TXT"}) {
    write_file(dir / "FORUM.ato", sample());
    run_result r = run({argument});
    EXPECT_EQ(r.status, 0) << argument;
    EXPECT_EQ(r.out, complete_screen("FORUM.ato", 12)) << argument;
    EXPECT_EQ(files(), (strings{"FORUM.ato", "FORUM.bak"})) << argument;
    // A backup left here would let the next pass's listing match even if that run made none.
    std::filesystem::remove(dir / "FORUM.bak");
  }
}

// The extension starts at the last "." of the file's own name.
TEST_F(e2e, a_name_with_several_dots_keeps_all_but_the_last) {
  // In "my.forum" the part after the only dot counts as the extension, so the run looks for my.ato
  // and not for my.forum.ato.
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
    std::filesystem::remove(dir / c.file);
    std::filesystem::remove(dir / c.backup);
  }
}

// A search for the last dot of the whole path would cut "a.b/msg/FORUM" down to "a" and look for
// a.ato. The directory part must come through as typed, and only the file's own name may lose an
// extension.
TEST_F(e2e, dots_in_directory_names_belong_to_the_directories) {
  std::filesystem::create_directory(dir / "a.b");
  std::filesystem::create_directory(dir / "a.b/msg");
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
    // Reached through the test's directory, so the checks find the same file whichever directory
    // the run starts in.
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
    std::filesystem::remove(base + ".bak");
    std::filesystem::remove(base + ".ato");
  }
}

// As with sed -i: a symbolic link at the name becomes the backup, still pointing at the
// original, and the sorted file takes its place.
// As sed --follow-symlinks does: the file sorted is the one the link points to, link by link
// (a relative target counts from the link's directory); the link stays as it was, and the
// backup stands beside the file sorted.
TEST_F(e2e, a_symbolic_link_at_the_name_is_followed_to_the_file_it_points_to) {
  if (windows_layer) GTEST_SKIP() << "Windows makes symbolic links only with a privilege";
  const struct {
    const char* what;
    strings links;  // "NAME>TARGET", made in this order
    const char* sorted;
    // The backup's extension replaces .ato but is added to another one: REAL.ato gives REAL.bak,
    // REAL.TXT gives REAL.TXT.bak.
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
    // Made anew for each case, because the end of the loop removes everything, and needed before a
    // file or link can go into it.
    std::filesystem::create_directory(dir / "sub");
    write_file(dir / c.sorted, sample());
    for (const std::string& link : c.links) {
      const std::size_t arrow = link.find('>');
      // The target is stored as written, without the test's directory in front, so that it stays
      // relative to the link.
      std::filesystem::create_symlink(link.substr(arrow + 1), dir / link.substr(0, arrow));
    }
    run_result r = run({"LINK"});
    EXPECT_EQ(r.out, complete_screen(c.shown, 12)) << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    for (const std::string& link : c.links) {
      // A sorted file renamed over the link would leave a regular file here.
      EXPECT_TRUE(std::filesystem::is_symlink(dir / link.substr(0, link.find('>'))))
          << c.what << ": " << link;
    }
    EXPECT_EQ(read_file(dir / c.sorted), read_file(source_dir() + "/examples/FORUM.sorted"))
        << c.what;
    EXPECT_EQ(read_file(dir / c.backup), sample()) << c.what;
    EXPECT_FALSE(file_exists(dir / "LINK.bak")) << c.what;
    // For a link, remove_all takes the link itself and not its target; sub goes with its contents.
    for (const std::string& name : files()) std::filesystem::remove_all(dir / name);
  }
}

// With no FORUM.ato there, both files match when case is ignored, and the first in byte order
// wins: "T" sorts before "t", so FORUM.ATO is taken. It keeps its upper-case extension, while the
// backup gets a lower-case one.
TEST_F(e2e, an_upper_case_extension_is_found_and_kept) {
  if (names_ignore_case) GTEST_SKIP() << "FORUM.ATO and FORUM.Ato are one file on Windows";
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
  std::filesystem::create_directory(dir / "FORUM.ato");
  run_result r = run({"FORUM"});
  EXPECT_EQ(r.out, screen_after_banner(
                       {"", "Program Aborted.  The file FORUM.ato is not a regular file.", ""}));
  EXPECT_EQ(r.status, 1);
  // No FORUM.bak in the listing: the refusal comes before anything is renamed.
  EXPECT_EQ(files(), strings{"FORUM.ato"});
}

TEST_F(e2e, long_names_work_until_the_system_refuses_them) {
  std::string base(200, 'n');
  write_file(dir / (base + ".ato"), sample());
  run_result r = run({base});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / (base + ".bak")), sample());
  // The screen's row shows the end of a name too long for it, and the phases' rows follow it
  // with nothing of the name.
  EXPECT_NE(r.out.find("\n Sorting file ..." + std::string(59, 'n') +
                       ".ato\n\xe2\x88\x9a"
                       "Reading in messages  (12 messages to sort)\n"),
            std::string::npos)
      << r.out;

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
