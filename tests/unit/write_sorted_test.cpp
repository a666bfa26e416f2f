/*
 * Runs a sorted_file_writer on small inputs built in memory and checks the exact bytes of the new
 * file, or the text of the abort. prepare() joins a layout into one input and records the offsets,
 * flags and content sum that a scan would supply. write_new_file() then drives the writer in the
 * order it needs: preamble, runs of messages, tail, finish. new_file() and abort_text() wrap that
 * path for success and for failure, and the tests repeat it with several worker counts and task
 * sizes, since neither may change the result.
 */
#include "rewrite/write_sorted.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "platform/content_sum.h"
#include "platform/line_ends.h"
#include "run/run_texts.h"
#include "support/temp_dir.h"
#include "support/test_system.h"

namespace korvant {
namespace {

using testing::read_file;
using testing::temp_dir;

// An input laid out as the scan would find it: a preamble, messages, and what follows the
// first Ctrl-Z; `order` says in which order the messages go to the new file.
struct layout {
  std::string preamble;
  std::vector<std::string> messages;
  std::string tail;
  // Zero-based indices into messages, so {1, 0} writes the second message first; empty when there
  // are no messages.
  std::vector<std::uint32_t> order;
};

// records[i] describes messages[i] of the layout, in input order; the layout's order is applied
// only when writing.
struct prepared {
  std::string input;
  std::vector<message_record> records;
  scan_summary scan;
};

// find_lone_lf gives the size when it finds none, so a smaller result means a hit; an empty string
// has none.
bool has_lone_lf(const std::string& bytes) {
  return find_lone_lf(bytes.data(), bytes.size()) < bytes.size();
}

// Each position is the size of the input before the next part is appended, so the order of appends
// and assignments matters. With "pre\r\n", two messages of 18 bytes and a tail of "\x1a",
// preamble_end is 5, the records start at 5 and 23, input_end is 41 and file_end is 42.
prepared prepare(const layout& l) {
  prepared p;
  p.input = l.preamble;
  p.scan.preamble_end = l.preamble.size();
  p.scan.preamble_lone_lf = has_lone_lf(l.preamble);
  for (const std::string& m : l.messages) {
    message_record r;
    r.offset = p.input.size();
    r.length = m.size();
    // The flag is worked out per message, so one input can mix messages that need their lone LFs
    // expanded with others that do not.
    r.thread_and_flag = 1 | (has_lone_lf(m) ? message_record::lone_lf_bit : 0);
    p.records.push_back(r);
    p.input += m;
  }
  p.scan.messages = l.messages.size();
  p.scan.input_end = p.input.size();
  p.input += l.tail;
  p.scan.file_end = p.input.size();
  // The sum covers the whole input, tail included. A test that changes p.input afterwards leaves
  // this value as it was, which is how it imitates a file changed after the scan.
  p.scan.content_sum = content_sum(p.input.data(), p.input.size(), 0);
  return p;
}

// The settings that the writer shares with the other phases, and how much it writes at once.
struct writer_setup {
  sort_settings settings;
  std::size_t write_bytes = sorted_file_writer::default_write_bytes;
};

// Writes the new file of `l` with `options` into `fd`, `run` orders at a time.
void write_new_file(const prepared& p, const layout& l, int fd, const std::string& name,
                    const writer_setup& options, std::size_t run = 0) {
  // The counters and the pool are declared before the writer that is given them, so they outlive
  // it, also when a write throws.
  phase_counters progress;
  worker_pool pool(options.settings.workers);
  sorted_file_writer writer(p.input.data(), p.input.size(), "FORUM.bak", fd, name, p.records.size(),
                            pool, progress, options.settings, options.write_bytes);
  writer.write_preamble(p.scan.preamble_end, p.scan.preamble_lone_lf);
  // Zero means the whole order in one call. With an empty order the loop below does not run, and
  // the writer goes from the preamble straight to the tail.
  if (run == 0) run = std::max<std::size_t>(1, l.order.size());
  for (std::size_t at = 0; at < l.order.size(); at += run) {
    // The last run may be shorter: 3000 orders in runs of 777 give three full runs and one of 669.
    std::size_t n = std::min(run, l.order.size() - at);
    writer.write_messages(ordered_run{p.records, std::span(l.order.data() + at, n), {}});
  }
  writer.write_tail(p.scan.input_end);
  writer.finish(p.scan);
  EXPECT_EQ(progress.messages.load(), p.records.size());
  // The count is of input bytes, not output bytes: a lone LF that becomes CR LF still counts as
  // one. These two checks are reached only when finish does not throw.
  EXPECT_EQ(progress.bytes.load(), p.input.size());
}

std::string new_file(const layout& l, const writer_setup& options, std::size_t run = 0) {
  prepared p = prepare(l);
  temp_dir dir;
  std::string path = dir / "new.ato";
  unique_fd fd(testing::create_file(path, true));
  write_new_file(p, l, fd.get(), path, options, run);
  // The file is read back by name after the writer and its pool are gone, though fd is still open.
  return read_file(path);
}

// m1 and m2 are 18 bytes each and have only CR LF line ends; the byte counts and offsets in later
// tests depend on that.
const std::string m1 = "#: 1\r\nSb: A\r\none\r\n";
const std::string m2 = "#: 2\r\nSb: B\r\ntwo\r\n";

TEST(sorted_file_writer, places_every_block_where_the_order_puts_it) {
  const struct {
    const char* what;
    layout input;
    // A missing line end is added only when another message follows, not at the end of the file or
    // before the tail. Thus "end\r" before m2 becomes "end\r\r\n", because a CR alone is not a
    // line end. The strings with a NUL give their length, as a plain literal would stop at the
    // NUL.
    std::string expected;
  } cases[] = {
      {"the preamble first, then the order",
       {"pre\r\n", {m1, m2}, "", {1, 0}},
       "pre\r\n" + m2 + m1},
      {"lone LFs become CR LF",
       {"", {"#: 1\na\r\n\nb\n", m2}, "", {1, 0}},
       m2 + "#: 1\r\na\r\n\r\nb\r\n"},
      {"a lone LF in the preamble", {"\n\npre\n", {m1}, "", {0}}, "\r\n\r\npre\r\n" + m1},
      {"a lone CR stays", {"", {"#: 1\rx\r\n"}, "", {0}}, "#: 1\rx\r\n"},
      {"CR CR LF keeps both CRs beside a lone LF",
       {"", {"#: 1\r\r\nx\n"}, "", {0}},
       "#: 1\r\r\nx\r\n"},
      {"NUL is a character, before a lone LF too",
       {"", {std::string("#: 1\0\n", 6)}, "", {0}},
       std::string("#: 1\0\r\n", 7)},
      {"a CR that ends a block stays, and a line end follows it",
       {"", {"#: 1\nend\r", m2}, "", {0, 1}},
       "#: 1\r\nend\r\r\n" + m2},
      {"a block without line end gets one before the next",
       {"", {"#: 1 long line", m2}, "", {0, 1}},
       "#: 1 long line\r\n" + m2},
      {"a preamble without line end gets one before the first message",
       {"pre", {m1}, "", {0}},
       "pre\r\n" + m1},
      {"the last message keeps its missing line end",
       {"", {m1, "#: 2 last"}, "", {0, 1}},
       m1 + "#: 2 last"},
      {"and so does a lone preamble", {"only a preamble", {}, "", {}}, "only a preamble"},
      {"the Ctrl-Z and what follows it, unchanged, with no line end before",
       {"", {"#: 1 no end", m2}, "\x1a junk\nmore\r", {1, 0}},
       m2 + "#: 1 no end\x1a junk\nmore\r"},
      {"a tail after a preamble alone", {"pre\n", {}, "\x1a\n", {}}, "pre\r\n\x1a\n"},
      {"only a Ctrl-Z", {"", {}, "\x1a", {}}, "\x1a"},
      {"nothing at all", {"", {}, "", {}}, ""},
  };
  for (const auto& c : cases) {
    for (unsigned workers : {1u, 2u, 3u, 8u}) {
      // Tiny tasks split blocks anywhere, between the CR and LF of a line end too.
      for (std::size_t task :
           {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1} << 20}) {
        writer_setup options;
        options.settings.workers = workers;
        options.settings.copy_task_bytes = task;
        // Every expected file here is shorter than 64 bytes; the next test writes far more than
        // that.
        options.write_bytes = 64;
        EXPECT_EQ(new_file(c.input, options), c.expected)
            << c.what << ", workers " << workers << ", tasks of " << task;
      }
    }
    // With one order per call, a block and the message after it arrive in separate calls, so the
    // writer must carry a missing line end over from one call to the next.
    EXPECT_EQ(new_file(c.input, writer_setup(), 1), c.expected) << c.what << ", one at a time";
  }
}

TEST(sorted_file_writer, many_messages_split_over_workers_land_in_order) {
  layout l;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    // The test for 7 comes first, so 77, a multiple of both, gets "lone\n" and not "open".
    std::string body = i % 7 == 0 ? "lone\n" : i % 11 == 0 ? "open" : "line\r\n";
    l.messages.push_back("#: " + std::to_string(i) + "\r\n" + body);
  }
  for (int i = 2999; i >= 0; --i) {
    l.order.push_back(static_cast<std::uint32_t>(i));
    std::string m = l.messages[i];
    // The final LF is replaced by CR LF, the only change expected in these messages.
    if (i % 7 == 0) m = m.substr(0, m.size() - 1) + "\r\n";
    // An "open" message gains a line end because another always follows it: the order runs down to
    // message 0, which ends in "lone\n".
    if (i % 11 == 0 && i % 7 != 0 && i != 0) m += "\r\n";
    expected += m;
  }
  for (unsigned workers : {1u, 3u, 15u}) {
    writer_setup options;
    options.settings.workers = workers;
    // The messages are 11 to 15 bytes long, so a task of 100 bytes spans several of them and its
    // limits can fall inside one.
    options.settings.copy_task_bytes = 100;
    options.write_bytes = 64;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of tens of kilobytes.
    EXPECT_TRUE(new_file(l, options) == expected) << workers;
    EXPECT_TRUE(new_file(l, options, 777) == expected) << workers << " in runs of 777";
  }
}

// The abort that writing `p` gives, or "no abort".
std::string abort_text(const prepared& p, const layout& l, int fd, const std::string& name,
                       const writer_setup& options) {
  // If nothing is thrown, "no abort" is returned and the caller's comparison fails with a readable
  // text.
  try {
    write_new_file(p, l, fd, name, options);
  } catch (...) {
    return abort_for(std::current_exception()).screen_text();
  }
  return "no abort";
}

std::string abort_text(const layout& l, int fd, const std::string& name,
                       const writer_setup& options) {
  return abort_text(prepare(l), l, fd, name, options);
}

TEST(sorted_file_writer, a_descriptor_that_refuses_writes_aborts_with_the_name) {
  temp_dir dir;
  std::string path = dir / "FORUM.ato";
  // The file must exist before it can be opened for reading; writes to that descriptor then fail
  // with the system's "Bad file descriptor".
  testing::write_file(path, "");
  int error = 0;
  unique_fd fd = open_to_read(path, error);
  for (unsigned workers : {1u, 4u}) {
    writer_setup options;
    options.settings.workers = workers;
    options.settings.copy_task_bytes = 16;
    EXPECT_EQ(
        abort_text({"pre\r\n", {m1, m2}, "", {1, 0}}, fd.get(), path, options),
        "\nProgram Aborted.  Unable to write the file " + path + " (Bad file descriptor).\n\n")
        << workers;
  }
}

TEST(sorted_file_writer, a_full_file_aborts_with_its_name) {
  // A file-size limit stands in for a full disk.
  if (!testing::resource_limit::supported) {
    GTEST_SKIP() << "a file-size limit stands in for a full disk, and Windows has none";
  }
  temp_dir dir;
  std::string path = dir / "FORUM.ato";
  layout l;
  // 100 messages of 18 bytes make 1800 bytes, well over the limit of 1000 set below, so the write
  // must fail partway.
  for (int i = 0; i < 100; ++i) l.messages.push_back(m1), l.order.push_back(i);
  std::optional<testing::resource_limit> small;
  small.emplace(testing::resource_limit::kind::file_size, 1000);
  std::vector<std::string> texts;
  for (unsigned workers : {1u, 3u}) {
    unique_fd fd(testing::create_file(path, false));
    writer_setup options;
    options.settings.workers = workers;
    options.settings.copy_task_bytes = 64;
    texts.push_back(abort_text(l, fd.get(), path, options));
  }
  // The limit is lifted before the texts are compared, so that reporting a mismatch does not run
  // under it.
  small.reset();
  for (const std::string& text : texts) {
    EXPECT_EQ(text,
              "\nProgram Aborted.  Unable to write the file " + path + " (File too large).\n\n");
  }
}

// Drives the writer directly instead of through write_new_file(), because finish must receive a
// summary that differs from what was written. The 42 bytes are 5 of preamble, twice 18 of messages
// and 1 of tail.
TEST(sorted_file_writer, the_final_check_counts_messages_and_bytes) {
  layout l{"pre\r\n", {m1, m2}, "\x1a", {1, 0}};
  prepared p = prepare(l);
  temp_dir dir;
  std::string path = dir / "new.ato";
  const struct {
    const char* what;
    std::uint64_t messages;
    std::uint64_t file_end;
    std::string text;
  } cases[] = {
      {"a message more than written", 3, p.scan.file_end,
       "\nProgram Aborted.  The new file lacks messages: 2 of 3 messages, 42 of 42 bytes "
       "written.\n\n"},
      {"bytes more than copied", 2, p.scan.file_end + 5,
       "\nProgram Aborted.  The new file lacks messages: 2 of 2 messages, 42 of 47 bytes "
       "written.\n\n"},
  };
  for (const auto& c : cases) {
    unique_fd fd(testing::create_file(path, false));
    phase_counters progress;
    sort_settings settings;
    worker_pool pool(settings.workers);
    sorted_file_writer writer(p.input.data(), p.input.size(), "FORUM.bak", fd.get(), path, 2, pool,
                              progress, settings);
    writer.write_preamble(p.scan.preamble_end, false);
    writer.write_messages(ordered_run{p.records, l.order, {}});
    writer.write_tail(p.scan.input_end);
    // Each case works on a copy and alters one total, so the other total and the content sum still
    // match.
    scan_summary scan = p.scan;
    scan.messages = c.messages;
    scan.file_end = c.file_end;
    std::string text = "no abort";
    try {
      writer.finish(scan);
    } catch (...) {
      text = abort_for(std::current_exception()).screen_text();
    }
    EXPECT_EQ(text, c.text) << c.what;
  }
}

// Another program changed bytes of the input in place after the scan read them: the counts
// still match, the bytes do not.
TEST(sorted_file_writer, the_final_check_compares_the_bytes_with_those_the_scan_read) {
  const layout l{"pre\r\n", {m1, "#: 2\nlone\n", m2}, "\x1a junk", {2, 0, 1}};
  const struct {
    const char* what;
    // Offsets are sums of part sizes: 5 for the preamble, 18 for m1, 10 for the second message. So
    // 5 + 18 + 4 = 27 is the LF right after "#: 2", and 5 + 18 + 6 = 29 is the "o" of "lone".
    std::size_t at;  // of the byte that changes
  } cases[] = {
      {"in the preamble", 1},
      {"in a message", 5 + 7},
      {"in a message with lone LFs", 5 + m1.size() + 6},
      {"a lone LF of it", 5 + m1.size() + 4},
      {"in the last message", 5 + m1.size() + 10 + 4},
      {"in the tail", 5 + m1.size() + 10 + m2.size() + 2},
  };
  temp_dir dir;
  std::string path = dir / "new.ato";
  for (const auto& c : cases) {
    for (unsigned workers : {1u, 3u}) {
      for (std::size_t task : {std::size_t{3}, std::size_t{0}}) {
        // Prepared afresh each round, as the next lines alter the input; the records, flags and
        // sum describe the unaltered bytes.
        prepared p = prepare(l);
        ASSERT_LT(c.at, p.input.size()) << c.what;
        // Flipping one bit always changes the byte and never the length: "r" becomes "R", and the
        // lone LF becomes "*" while its record still carries the lone LF flag.
        p.input[c.at] = static_cast<char>(p.input[c.at] ^ 0x20);
        unique_fd fd(testing::create_file(path, false));
        writer_setup options;
        options.settings.workers = workers;
        options.settings.copy_task_bytes = task;
        EXPECT_EQ(abort_text(p, l, fd.get(), path, options),
                  "\nProgram Aborted.  The file FORUM.bak changed during the run.\n\n")
            << c.what << ", workers " << workers << ", tasks of " << task;
      }
    }
  }
}

}  // namespace
}  // namespace korvant
