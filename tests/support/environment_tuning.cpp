// The tuning of the tests' build of korvant (korvant_tuned): a few environment variables that
// only the tests set reach paths that small files never take. 0 or nothing keeps the default.
//   KORVANT_TEST_CHUNK_BYTES  bytes of input per scan task
//   KORVANT_TEST_COPY_BYTES   bytes of input per copy task of the writer
//   KORVANT_TEST_BAR_DELAY_MS how long a phase runs before its progress bar shows

#include <cstdlib>

#include "run/build_tuning.h"

namespace korvant {

namespace {
std::size_t setting(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  std::size_t set = value == nullptr ? 0 : std::strtoull(value, nullptr, 10);
  return set == 0 ? fallback : set;
}
}  // namespace

build_tuning tuning_of_this_build() {
  build_tuning tuning;
  tuning.scan_chunk_bytes = setting("KORVANT_TEST_CHUNK_BYTES", tuning.scan_chunk_bytes);
  tuning.copy_task_bytes = setting("KORVANT_TEST_COPY_BYTES", tuning.copy_task_bytes);
  tuning.bar_delay = std::chrono::milliseconds(
      setting("KORVANT_TEST_BAR_DELAY_MS", static_cast<std::size_t>(tuning.bar_delay.count())));
  return tuning;
}

}  // namespace korvant
