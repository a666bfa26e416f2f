// Runs the scan, the ordering and the writer on any bytes and checks what a user is promised:
// the new file holds the lines of the old one, each as often (a line split where a header
// began inside it counts as its parts), threads stand together in order of their first
// messages with dates ascending, and sorting the result again changes nothing.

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

#include "index/message_index.h"
#include "order/sort_messages.h"
#include "rewrite/write_sorted.h"
#include "support/memory_file.h"

namespace {

using namespace korvant;
using testing::memory_file;

std::string read_back(int fd) {
  std::string bytes;
  char buf[65536];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, got);
  return bytes;
}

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

std::string sort_bytes(const std::string& input) {
  work_area area(work_dir());
  work_file& tp1 = area.create();
  work_file& tp2 = area.create();
  int in = memory_file(input);
  int out = ::memfd_create("new", 0);
  console screen(console::mode::silent);
  progress_rows rows(screen);
  screen.scrinit();
  piece_reader reader(in, "in", 4096);
  message_index index(tp1, tp2);
  scan_summary scan = readmsgs(reader, index, rows);
  tp1.restart();
  // A small budget sends larger inputs through run files and merges too.
  sortmsgs(tp2, tp1, area, rows, scan.messages, 64 * sizeof(sort_record));
  {
    mapped_file backup(in, scan.input_end, "in");
    text_output writer(unique_fd(::dup(out)), "new", 256);
    writesorted(backup, writer, tp1, rows, scan);
  }
  std::string result = read_back(out);
  ::close(in);
  ::close(out);
  if (area.count() != 2) std::abort();
  return result;
}

struct found_header {
  std::string key;
  sort_record record;
};

// Every header of `bytes`, in file order, with the offsets where messages start.
std::vector<found_header> headers_of(const std::string& bytes, std::vector<std::uint64_t>* starts,
                                     std::uint64_t* end) {
  int fd = memory_file(bytes);
  piece_reader reader(fd, "scan", 4096);
  header_scanner scanner;
  std::vector<found_header> found;
  piece p;
  while (reader.next(p)) {
    if (!scanner.scan(p)) continue;
    header h = scanner.completed();
    found_header f{std::string(h.key), {}};
    f.record.daterec = *h.daterec;
    f.record.seq = found.size() + 1;
    found.push_back(f);
    if (starts != nullptr) starts->push_back(h.offset);
  }
  if (end != nullptr) *end = reader.end_offset();
  ::close(fd);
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
  check(output_end == output.size(), "the new file holds a Ctrl-Z");
  check(lines_of(input, input_end, starts) == lines_of(output, output_end, {}),
        "the lines of the new file are the lines of the old one");
  check(in_headers.size() == out_headers.size(), "every message is still recognised");

  // A date line without a month the scanner knows takes the month of the message scanned
  // before it; only where that never happens do dates survive reordering unchanged.
  bool months_known = true;
  for (std::size_t i = 0; i + 1 <= starts.size() && months_known; ++i) {
    std::uint64_t from = starts[i];
    std::uint64_t to = i + 1 < starts.size() ? starts[i + 1] : input_end;
    auto alone = headers_of(input.substr(from, to - from), nullptr, nullptr);
    months_known = !alone.empty() && alone[0].record.daterec == in_headers[i].record.daterec;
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
      sort_record a = out_headers[i - 1].record, b = h.record;
      a.seq = b.seq = 0;
      check(!sorts_before(b, a), "dates ascend within each thread");
    }
  }
  check(out_order == first_seen, "threads stand together in order of their first messages");
  if (months_known) check(sort_bytes(output) == output, "sorting again changes nothing");
  return 0;
}
