#pragma once

#include <string>
#include <vector>

namespace korvant::testing {

// A fresh directory under the system's temporary directory, removed with all it holds.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // The names in the directory, sorted, without "." and "..".
  std::vector<std::string> list() const;

 private:
  std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The permission bits of what `path` names (0 when it cannot be looked at), and setting them.
// Windows keeps one of them: where nobody may write, the file is read-only.
unsigned mode_of(const std::string& path);
void set_mode(const std::string& path, unsigned mode);

}  // namespace korvant::testing
