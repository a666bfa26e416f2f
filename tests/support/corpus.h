#pragma once

#include <filesystem>
#include <string>

namespace korvant::testing {

// The directory of the real forum files: the build's KORVANT_CORPUS_DIR setting, which the
// test executables get as a compile definition. The files live outside the project and may
// be missing; tests that need them check corpus_present() and skip, naming this path.
inline std::string corpus_dir() {
  return KORVANT_CORPUS_DIR;
}

// True when corpus_dir() is a directory.
inline bool corpus_present() {
  return std::filesystem::is_directory(corpus_dir());
}

}  // namespace korvant::testing
