#pragma once

#include <chrono>
#include <cstddef>

namespace korvant {

// Settings that no option sets, since no user needs them: where a small file's task borders
// fall and how soon a progress bar shows. The shipped binary keeps the defaults; the tests'
// build of the binary (tests/support/environment_tuning.cpp) takes them from its environment,
// so that task borders fall inside headers and lines of small files and a bar shows on them.
struct build_tuning {
  std::size_t scan_chunk_bytes = 0;  // 0: the scan chooses
  std::size_t copy_task_bytes = 0;   // 0: the writer chooses
  std::chrono::milliseconds bar_delay = std::chrono::seconds(1);
};

// This build's tuning: one definition is linked into each binary.
build_tuning tuning_of_this_build();

}  // namespace korvant
