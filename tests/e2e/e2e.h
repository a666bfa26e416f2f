#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/corpus.h"
#include "support/platform_layer.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"
#include "support/test_system.h"

namespace korvant::testing {

inline const std::string banner_line =
    "KORVANT Program. [Version 1.0]  Program to sort AutoSig files.";
inline const std::string notice_line =
    "Threads together, in date order; the original file is kept as .bak.";
inline const std::vector<std::string> usage_lines = {
    "Correct Usage: KORVANT Filename [Where Filename is the Name of the",
    "               File to be Sorted.  Be Sure to Include the Path if",
    "               the File is Not in the Current Directory]."};

// The transcript of a screen whose rows after the banner are `rows` (starting at row 5).
inline std::string screen_after_banner(const std::vector<std::string>& rows) {
  std::string text = "\n" + banner_line + "\n" + notice_line + "\n\n";
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

// The screen of a complete run on `name` with `count` messages; a file without any then
// says that nothing moved.
inline std::string complete_screen(const std::string& name, std::uint64_t count) {
  std::vector<std::string> rows = {
      "",
      " Sorting file " + name,
      "√Reading in messages  (" + std::to_string(count) + " messages to sort)",
      "√Sorting messages",
      "√Writing sorted file",
      "√Done",
      ""};
  if (count == 0) rows.push_back("No message headers were found; the order is unchanged.");
  return screen_after_banner(rows);
}

inline std::string fixture(const std::string& name) {
  return read_file(source_dir() + "/tests/fixtures/" + name);
}
inline std::string sample() {
  return read_file(source_dir() + "/examples/FORUM.ato");
}
inline std::string corpus(const std::string& name) {
  return read_file(corpus_dir() + "/" + name);
}

// The lines of `bytes` without their line ends (LF, or CR LF), in file order.
inline std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (end < bytes.size() && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// What a run on a terminal wrote, as it wrote it: the terminal turns each line end into
// CR LF, which this turns back.
inline std::string as_written(std::string terminal_bytes) {
  for (std::size_t at = 0; (at = terminal_bytes.find("\r\n", at)) != std::string::npos; ++at) {
    terminal_bytes.erase(at, 1);
  }
  return terminal_bytes;
}

// The same lines in sorted order, to compare two files as multisets of lines.
inline std::vector<std::string> sorted_lines_of(const std::string& bytes) {
  std::vector<std::string> lines = lines_of(bytes);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The files a run left behind.
struct e2e_state {
  std::vector<std::string> files;
  std::string backup;
  std::vector<std::string> work_files;
};

// Waits until `ready` holds (polling), for at most a minute.
template <typename Ready>
bool wait_for(Ready&& ready) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

#ifdef KORVANT_FAULT_INJECTION  // where the system can preload a library
// The environment that preloads the fault-injection library into a run, then `settings`
// (KORVANT_FAULT_...=...). The sanitized binary wants its runtime first among the libraries,
// and this one comes before it; the runtime works all the same.
inline std::vector<std::string> with_injected_faults(std::vector<std::string> settings) {
  settings.insert(settings.begin(),
                  {"LD_PRELOAD=" KORVANT_FAULT_INJECTION, "ASAN_OPTIONS=verify_asan_link_order=0"});
  return settings;
}
#endif

// What a shell command wrote on standard output.
inline std::string shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, got);
    ::pclose(p);
  }
  return out;
}

// A scratch directory for one run of the real binary, with a work-file directory of its
// own so that stray work files show.
class e2e : public ::testing::Test {
 public:
  run_result run(const std::vector<std::string>& args, run_options options = {}) {
    if (options.cwd.empty()) options.cwd = dir.path();
    options.env.push_back("TMP=" + work.path());
    return run_korvant(args, options);
  }
  // A run in another directory than the test's own.
  run_result run_in(const temp_dir& where, const std::vector<std::string>& args,
                    run_options options = {}) {
    options.cwd = where.path();
    return run(args, options);
  }
  std::vector<std::string> files() const { return dir.list(); }
  std::vector<std::string> work_files() const { return work.list(); }

 protected:
  temp_dir dir;
  temp_dir work;
};

}  // namespace korvant::testing
