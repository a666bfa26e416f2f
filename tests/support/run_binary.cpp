/*
 * Hands out the paths that the build defines as macros and runs those programs through the
 * platform's spawn().
 */
#include "support/run_binary.h"

#include <stdexcept>

namespace korvant::testing {

std::string korvant_binary() {
  return KORVANT_BINARY;
}
std::string korvant_tuned_binary() {
  return KORVANT_TUNED_BINARY;
}
std::string generator_binary() {
  return KORVANT_GENERATOR;
}
std::string source_dir() {
  return KORVANT_SOURCE_DIR;
}

run_result run_korvant(const std::vector<std::string>& args, const run_options& options) {
  return spawn(options.tuned ? korvant_tuned_binary() : korvant_binary(), args, options);
}

void generate(const std::vector<std::string>& args) {
  // Default options: no input and no limits. The generator's standard output is dropped, its
  // standard error goes into the exception.
  run_result r = spawn(generator_binary(), args, {});
  if (r.status != 0) throw std::runtime_error("generator failed: " + r.err);
}

}  // namespace korvant::testing
