/*
 * Gives a test a directory of its own and small helpers to read, write and inspect files by path.
 * The constructor makes the directory or throws; the destructor removes the tree and passes over
 * errors.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace korvant::testing {

temp_dir::temp_dir() {
  const std::string base = std::filesystem::temp_directory_path().string();
  std::random_device random;
  // A name that is taken makes create_directory return false and leads to another try, up to 100.
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    std::string name = base + "/korvant-test-" + std::to_string(random() % 1000000000);
    // Only the one that makes the directory gets it.
    if (std::filesystem::create_directory(name)) path_ = name;
  }
  if (path_.empty()) throw std::runtime_error("cannot make a temporary directory");
}

temp_dir::~temp_dir() {
  namespace fs = std::filesystem;
  std::error_code ignored;
  // Tests may leave directories without write or search rights behind.
  for (auto& entry : fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ignored)) {
    // The iterator enters a directory on its next step, after the rights are added here. Links are
    // left out, as the change would reach their targets.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  // The iteration does not yield the top directory itself.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::vector<std::string> temp_dir::list() const {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string, like an empty one.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool file_exists(const std::string& path) {
  std::error_code ignored;
  // Looks at the link itself, so a dangling one exists too.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

unsigned mode_of(const std::string& path) {
  std::error_code error;
  auto perms = std::filesystem::status(path, error).permissions();
  // Drops the set-user-ID, set-group-ID and sticky bits.
  return error ? 0 : static_cast<unsigned>(perms) & 0777;
}

void set_mode(const std::string& path, unsigned mode) {
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

}  // namespace korvant::testing
