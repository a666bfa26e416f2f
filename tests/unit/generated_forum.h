#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace korvant::testing {

// One message of a generated file as the generator wrote it.
struct generated_message {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint32_t thread = 0;  // 1, 2, ... by first message
  std::string date;          // YYMMDDhhmmss
};

// A generated forum file and its messages, known from the generator rather than from a scan,
// so that they can check the scan and the sort of the file.
struct generated_forum {
  std::string bytes;
  std::vector<generated_message> messages;
};

// Runs the generator (KORVANT_GENERATOR) with `options` (such as {"--messages", "3000"}) in
// `dir`. A failed run is a test failure, and gives an empty forum.
inline generated_forum generate_forum(const temp_dir& dir, std::vector<std::string> options) {
  const std::string path = dir / "generated.ato", listing = dir / "generated.list";
  options.insert(options.end(), {"--listing", listing, path});
  generated_forum forum;
  const run_result run = spawn(KORVANT_GENERATOR, options, {});
  if (run.status != 0) {
    ADD_FAILURE() << "the generator failed: " << run.err;
    return forum;
  }
  forum.bytes = read_file(path);
  std::istringstream lines(read_file(listing));
  for (generated_message m; lines >> m.offset >> m.length >> m.thread >> m.date;) {
    forum.messages.push_back(m);
  }
  return forum;
}

}  // namespace korvant::testing
