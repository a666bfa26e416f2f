/*
 * Pins the exact text a user sees when a run fails. Exceptions of each kind are handed to
 * abort_for, and the run_abort it returns is compared by screen text and, depending on the test,
 * by stderr text and signal number. The last test covers abort_copy, which turns such a screen
 * text into lines that each begin with the program name.
 */
#include "run/run_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <new>
#include <stdexcept>
#include <string>

#include "index/thread_index.h"
#include "platform/file_error.h"
#include "platform/signals.h"
#include "platform/worker_pool.h"
#include "rewrite/write_sorted.h"

namespace korvant {
namespace {

// The exception pointer is made without a throw and holds a copy of the argument's static type. A
// failure passed through a base class reference would be sliced and worded as its base.
template <typename Failure>
run_abort worded(const Failure& failure) {
  return abort_for(std::make_exception_ptr(failure));
}

TEST(abort_for, words_every_file_operation_on_named_and_work_files) {
  const struct {
    file_operation operation;
    // An empty path selects the work file wording; any other text is shown as the name, even
    // "standard output", which is no file name.
    const char* path;
    // An errno value, worded in parentheses after the message. A read with 0 has no system reason
    // and gives "records missing" instead.
    int error;
    const char* text;
  } cases[] = {
      {file_operation::open, "FORUM.ato", EACCES,
       "The file FORUM.ato cannot be opened (Permission denied)."},
      {file_operation::create, "out/F.ato", ENOENT,
       "Unable to create the file out/F.ato (No such file or directory)."},
      {file_operation::read, "FORUM.bak", EIO,
       "Unable to read the file FORUM.bak (Input/output error)."},
      {file_operation::write, "standard output", EPIPE,
       "Unable to write the file standard output (Broken pipe)."},
      {file_operation::write, "FORUM.ato", EIO,
       "Unable to write the file FORUM.ato (Input/output error)."},
      // Work files have no name, and their open failure never gave a reason.
      {file_operation::create, "", ENOSPC, "Unable to open temporary work file."},
      {file_operation::open, "", EMFILE, "Unable to open temporary work file."},
      {file_operation::write, "", ENOSPC,
       "Unable to write temporary work file (No space left on device)."},
      {file_operation::read, "", EIO, "Unable to read temporary work file (Input/output error)."},
      {file_operation::read, "", 0, "Unable to read temporary work file (records missing)."},
  };
  for (const auto& c : cases) {
    run_abort a = worded(file_error(c.operation, c.path, c.error));
    // The table holds only the middle of the text. The blank line before, the "Program Aborted."
    // lead and the empty line after are the same for each case.
    EXPECT_EQ(a.screen_text(), std::string("\nProgram Aborted.  ") + c.text + "\n\n") << c.text;
    EXPECT_EQ(a.stderr_text(), "") << c.text;
    EXPECT_EQ(a.signal(), 0) << c.text;
  }
}

TEST(abort_for, words_the_other_failures_and_keeps_the_signal) {
  constexpr int hangup = 1;  // SIGHUP; on Windows the number of the console's closing
  const struct {
    const char* what;
    // The failures have unrelated types, so the table holds them as exception pointers, the form
    // abort_for takes.
    std::exception_ptr failure;
    const char* text;
    // Only an interruption carries its signal number on; the other failures must leave 0.
    int signal;
  } cases[] = {
      {"a changed input", std::make_exception_ptr(incomplete_copy()),
       "The new file lacks messages: the input changed while it was copied.", 0},
      {"the final check", std::make_exception_ptr(incomplete_copy(copy_counts{2, 3, 40, 47})),
       "The new file lacks messages: 2 of 3 messages, 40 of 47 bytes written.", 0},
      {"no threads", std::make_exception_ptr(thread_start_error(EAGAIN)),
       "Unable to start threads (Resource temporarily unavailable).\n"
       "Try a smaller --parallel.",
       0},
      {"no memory", std::make_exception_ptr(std::bad_alloc()), "Not enough memory.", 0},
      {"too many threads", std::make_exception_ptr(too_many_threads()),
       "The file holds more threads than korvant can number.", 0},
      {"anything else", std::make_exception_ptr(std::runtime_error("odd")), "odd", 0},
      {"SIGINT", std::make_exception_ptr(interruption(SIGINT)), "Interrupted by SIGINT.", SIGINT},
      {"SIGTERM", std::make_exception_ptr(interruption(SIGTERM)), "Interrupted by SIGTERM.",
       SIGTERM},
      {"SIGHUP", std::make_exception_ptr(interruption(hangup)), "Interrupted by SIGHUP.", hangup},
  };
  for (const auto& c : cases) {
    run_abort a = abort_for(c.failure);
    EXPECT_EQ(a.screen_text(), std::string("\nProgram Aborted.  ") + c.text + "\n\n") << c.what;
    EXPECT_EQ(a.signal(), c.signal) << c.what;
  }
}

// The screen text here lacks the usual "Program Aborted." lead, so wrapping the abort a second
// time would show at once. The system's reason stands in the stderr text alone.
TEST(abort_for, passes_a_worded_abort_through_unchanged) {
  run_abort a = worded(backup_rename_failed(EXDEV, "FORUM.ato"));
  EXPECT_EQ(a.screen_text(), "\nThe file FORUM.ato is unchanged.\n");
  EXPECT_EQ(a.stderr_text(),
            "Renaming Ato File to Bak Failed.  Program Aborted.\n: Invalid cross-device link\n");
}

TEST(abort_copy, puts_every_non_empty_line_after_the_program_name) {
  // The line ends at the start and the doubled one at the end make empty lines, which are dropped
  // and get no program name.
  EXPECT_EQ(abort_copy("\nProgram Aborted.  A.\nB\n\n"),
            "korvant: Program Aborted.  A.\nkorvant: B\n");
  // A last line without a line end is kept and given one.
  EXPECT_EQ(abort_copy("no line end"), "korvant: no line end\n");
  EXPECT_EQ(abort_copy("\n\n"), "");
}

}  // namespace
}  // namespace korvant
