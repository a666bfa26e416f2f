#include "platform/stand_ins.h"

namespace korvant::stand_ins {

namespace {
constexpr std::string_view mark = ".korvant-";
constexpr std::string_view end = ".part";
// Room for the longest name any directory takes (NAME_MAX on every system korvant runs on).
constexpr std::size_t longest_name = 255;
}  // namespace

std::string fresh_name(const std::string& dir, std::string_view stands_for) {
  const std::string tail = std::string(mark) + std::to_string(this_process()) + "-" +
                           std::to_string(random_number() % 1000000000) + std::string(end);
  // One byte is kept for the leading dot: a 30-byte tail leaves 224 bytes, and 1 + 224 + 30 = 255.
  stands_for = stands_for.substr(0, longest_name - 1 - tail.size());
  return dir + "/." + std::string(stands_for) + tail;
}

long maker_of(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(end)) return 0;
  // The last mark counts, since `stands_for` may itself contain one.
  const std::size_t at_mark = name.rfind(mark);
  if (at_mark == std::string_view::npos || at_mark == 0) return 0;
  long process = 0;
  std::size_t at = at_mark + mark.size();
  for (; at < name.size() && name[at] >= '0' && name[at] <= '9'; ++at) {
    if (process > 100000000) return 0;
    process = process * 10 + (name[at] - '0');
  }
  return at < name.size() && name[at] == '-' ? process : 0;
}

}  // namespace korvant::stand_ins
