/*
 * Writes text through text_output into real files and compares what arrives, covering line ends, a
 * file opened for appending and a write that fails. The helper written() closes the output before
 * it reads the file, because bytes may still be in the buffer until then.
 */
#include "platform/text_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "platform/run_abort.h"
#include "support/temp_dir.h"

namespace korvant {
namespace {

using testing::read_file;
using testing::temp_dir;

std::string written(const std::string& raw, std::size_t buffer) {
  temp_dir dir;
  std::string path = dir / "out";
  text_output out(unique_fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0600)), path, buffer);
  out.write_dos_text(raw.data(), raw.size());
  out.close();
  // The count includes the CRs that were added: "a\nb\n" has 4 bytes and counts as 6.
  EXPECT_EQ(out.bytes_written(), read_file(path).size());
  return read_file(path);
}

// Only an LF without a CR before it gains one. A CR elsewhere is ordinary data and stays.
TEST(text_output, writes_every_line_end_as_cr_lf) {
  struct {
    std::string raw, expected;
  } cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\nb\n", "a\r\nb\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\rb\r\n", "a\rb\r\n"},
      {"a\r\r\n", "a\r\r\n"},
      {"end\r", "end\r"},
      {std::string("a\0\n", 3), std::string("a\0\r\n", 4)},
  };
  for (auto& c : cases) {
    for (std::size_t buffer : {64u, 1u << 20}) {
      EXPECT_EQ(written(c.raw, buffer), c.expected) << c.raw;
    }
  }
}

TEST(text_output, writes_whole_where_splicing_is_refused) {
  // Splicing into a file opened for appending is refused; the bytes must all arrive anyway.
  temp_dir dir;
  std::string path = dir / "out";
  std::string raw;
  // Gives 1,188,890 bytes, about 18 times the buffer, so many separate writes have to join up.
  for (int i = 0; i < 100000; ++i) raw += "line " + std::to_string(i) + "\r\n";
  text_output out(unique_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600)), path,
                  1 << 16);
  out.write_crlf_text(raw.data(), raw.size());
  out.close();
  EXPECT_TRUE(read_file(path) == raw);
}

TEST(text_output, a_full_file_aborts_with_its_name) {
  // A file-size limit stands in for a full disk.
  temp_dir dir;
  std::string path = dir / "FORUM.ato";
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  // Only the soft limit is lowered, which lets the process raise it again afterwards.
  small.rlim_cur = 1000;
  // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error that can be
  // reported.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string text;
  try {
    text_output out(unique_fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0600)), path, 64);
    std::string raw(5000, 'x');
    out.write_dos_text(raw.data(), raw.size());
    out.close();
  } catch (const run_abort& a) {
    text = a.screen_text();
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(text,
            "\nProgram Aborted.  Unable to write the file " + path + " (File too large).\n\n");
}

}  // namespace
}  // namespace korvant
