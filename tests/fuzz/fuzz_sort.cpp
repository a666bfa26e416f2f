// Runs the scan, the ordering and the writer on any bytes and checks what a user is promised:
// the new file holds the lines of the old one, each as often (a line split where a header
// began inside it counts as its parts), then the old one's bytes from its first Ctrl-Z on;
// threads stand together in order of their first messages with dates ascending; sorting the
// result again changes nothing; and the new file is the same for any number of workers and
// any size of tasks.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "index/header_scanner.h"
#include "order/order_messages.h"
#include "pipeline/sort_pipeline.h"
#include "platform/memory_piece_reader.h"
#include "support/memory_file.h"

namespace {

using namespace korvant;
using testing::memory_file;
using testing::read_back;

// One scratch directory for the work files of every input, removed when the fuzzer exits.
struct scratch_dir {
  scratch_dir() {
    char pattern[] = "/tmp/korvant-fuzz-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    path = pattern;
  }
  ~scratch_dir() { ::rmdir(path.c_str()); }
  std::string path;
};

const std::string& work_dir() {
  static scratch_dir dir;
  return dir.path;
}

// Sorts `input` with `workers` workers and scan and copy tasks of `task_bytes` (0: the
// pipeline's own choice); a small budget sends larger inputs through range files, runs and
// merges too.
std::string sort_bytes(const std::string& input, unsigned workers, std::size_t task_bytes) {
  work_area area(work_dir());
  int in = memory_file(input);
  int out = ::memfd_create("new", 0);
  sort_progress progress;
  sort_settings options;
  options.workers = workers;
  options.scan_chunk_bytes = task_bytes;
  options.copy_task_bytes = task_bytes;
  options.memory_budget = 64 * (sizeof(message_record) + sizeof(std::uint32_t));
  sort_message_file(in, "in", out, "new", area, progress, options);
  std::string result = read_back(out);
  ::close(in);
  ::close(out);
  if (area.count() != 0) std::abort();
  return result;
}

std::string sort_bytes(const std::string& input) {
  return sort_bytes(input, 1, 0);
}

struct found_header {
  std::string key;
  message_record record;
};

// Every header of `bytes`, in file order, with the offsets where messages start and where the
// text ends (the first Ctrl-Z): one plain pass of the header rules, with no chunks or workers.
std::vector<found_header> headers_of(const std::string& bytes, std::vector<std::uint64_t>* starts,
                                     std::uint64_t* end) {
  const std::uint64_t text = text_end(bytes.data(), bytes.size());
  memory_piece_reader reader(bytes.data(), bytes.size(), 0, text);
  header_scanner scanner;
  std::vector<found_header> found;
  piece p;
  while (reader.next(p)) {
    if (!scanner.scan(p)) continue;
    header h = scanner.completed();
    found_header f{std::string(h.key), {}};
    f.record.date = *h.date;
    f.record.offset = found.size() + 1;
    found.push_back(f);
    if (starts != nullptr) starts->push_back(h.offset);
  }
  if (end != nullptr) *end = text;
  return found;
}

// Lines without their line ends, split at the given offsets too.
std::vector<std::string> lines_of(const std::string& bytes, std::uint64_t end,
                                  const std::vector<std::uint64_t>& splits) {
  std::vector<std::string> lines;
  std::size_t start = 0, next_split = 0;
  while (start < end) {
    std::size_t lf = bytes.find('\n', start);
    std::size_t stop = lf == std::string::npos || lf >= end ? end : lf;
    while (next_split < splits.size() && splits[next_split] <= start) ++next_split;
    if (next_split < splits.size() && splits[next_split] < stop) stop = splits[next_split];
    std::string line = bytes.substr(start, stop - start);
    bool ends_line = stop < end && bytes[stop] == '\n';
    if (ends_line && !line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = ends_line ? stop + 1 : stop;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string output = sort_bytes(input);

  std::vector<std::uint64_t> starts;
  std::uint64_t input_end = 0, output_end = 0;
  std::vector<found_header> in_headers = headers_of(input, &starts, &input_end);
  std::vector<found_header> out_headers = headers_of(output, nullptr, &output_end);
  check(sort_bytes(input, 3, 7) == output, "any number of workers and tasks gives the same file");
  check(output.compare(output_end, std::string::npos, input, input_end) == 0,
        "the new file ends with the input's bytes from its first Ctrl-Z on");
  check(lines_of(input, input_end, starts) == lines_of(output, output_end, {}),
        "the lines of the new file are the lines of the old one");
  check(in_headers.size() == out_headers.size(), "every message is still recognised");

  // A date line without a month the scanner knows takes the month of the message scanned
  // before it; only where that never happens do dates survive reordering unchanged. Each
  // message is parsed alone and after one of another month: a date that differs either way
  // borrows its month, even the first message's, which borrows the blanks of no month.
  static const std::string july =
      "#: 1 S1/General\r\n    15-Jul-95  10:00:00\r\nSb: #Known month\r\nFm: A 1,1\r\n"
      "To: all\r\n\r\nx\r\n\r\n";
  static const bool july_is_a_message = headers_of(july, nullptr, nullptr).size() == 1;
  check(july_is_a_message, "the fuzzer's message of a known month is recognised");
  bool months_known = true;
  for (std::size_t i = 0; i + 1 <= starts.size() && months_known; ++i) {
    std::uint64_t from = starts[i];
    std::uint64_t to = i + 1 < starts.size() ? starts[i + 1] : input_end;
    const std::string message = input.substr(from, to - from);
    auto alone = headers_of(message, nullptr, nullptr);
    auto after_july = headers_of(july + message, nullptr, nullptr);
    const date_key& date = in_headers[i].record.date;
    months_known = !alone.empty() && alone[0].record.date == date && after_july.size() > 1 &&
                   after_july[1].record.date == date;
  }

  std::vector<std::string> first_seen;
  for (const found_header& h : in_headers) {
    if (std::find(first_seen.begin(), first_seen.end(), h.key) == first_seen.end()) {
      first_seen.push_back(h.key);
    }
  }
  std::vector<std::string> out_order;
  for (std::size_t i = 0; i < out_headers.size(); ++i) {
    const found_header& h = out_headers[i];
    if (out_order.empty() || out_order.back() != h.key) out_order.push_back(h.key);
    if (months_known && i > 0 && out_headers[i - 1].key == h.key) {
      check(!date_before(h.record.date, out_headers[i - 1].record.date),
            "dates ascend within each thread");
    }
  }
  check(out_order == first_seen, "threads stand together in order of their first messages");
  if (months_known) check(sort_bytes(output) == output, "sorting again changes nothing");
  return 0;
}
