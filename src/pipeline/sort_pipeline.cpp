#include "pipeline/sort_pipeline.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/characters.h"
#include "index/record_store.h"
#include "index/scan_messages.h"
#include "order/order_messages.h"
#include "platform/content_sum.h"
#include "platform/line_ends.h"
#include "platform/mapped_file.h"
#include "platform/worker_pool.h"
#include "rewrite/write_sorted.h"

namespace korvant {

namespace {
// The whole input, mapped: its pages belong to the page cache, not to the process. The
// scan's workers bring them in as they first read them, together faster than the one thread
// that populating the whole view at once would use.
constexpr mapped_file::paging input_paging = mapped_file::paging::lazy;

// The bytes of a message as the new file writes them, one at a time: a lone LF as CR LF, and
// a line end after the last byte where it has none (as before any message that follows).
class written_bytes {
 public:
  written_bytes(const char* bytes, std::uint64_t size) : at_(bytes), end_(bytes + size) {}

  // The next byte, or -1 after the last.
  int next() {
    if (pending_ != 0) return std::exchange(pending_, 0);
    if (at_ == end_) {
      if (closed_) return -1;
      closed_ = true;
      if (last_ == '\n') return -1;
      pending_ = '\n';
      return '\r';
    }
    const char c = *at_++;
    const char before = std::exchange(last_, c);
    if (c == '\n' && before != '\r') {
      pending_ = '\n';
      return '\r';
    }
    return static_cast<unsigned char>(c);
  }

 private:
  const char* at_;
  const char* end_;
  char last_ = '\0';  // the byte before at_ (none: NUL, which is no CR)
  char pending_ = 0;
  bool closed_ = false;
};

// The bytes that written_bytes gives for a message: its own, one more for each lone LF (when
// `lone_lf` says it has any), and a line end where its last byte is none.
std::uint64_t written_size(const char* bytes, std::uint64_t size, bool lone_lf) {
  std::uint64_t written = size + (size == 0 || bytes[size - 1] != '\n' ? 2 : 0);
  for (std::uint64_t at = 0; lone_lf && at < size;) {
    const std::size_t lone = find_lone_lf(bytes + at, static_cast<std::size_t>(size - at));
    if (at + lone >= size) break;
    ++written;
    at += lone + 1;
  }
  return written;
}

// Whether two messages of the same written_size() read the same in the new file. Most
// messages are copied byte for byte and end in a line end: equal bytes tell it.
bool same_when_written(const char* a, std::uint64_t a_size, bool a_lone_lf, const char* b,
                       std::uint64_t b_size, bool b_lone_lf) {
  const bool closed = a_size > 0 && b_size > 0 && a[a_size - 1] == '\n' && b[b_size - 1] == '\n';
  if (!a_lone_lf && !b_lone_lf && closed) {
    return a_size == b_size && std::memcmp(a, b, a_size) == 0;
  }
  written_bytes x(a, a_size), y(b, b_size);
  for (;;) {
    const int c = x.next();
    if (c != y.next()) return false;
    if (c < 0) return true;
  }
}

// --unique. Copies read the same in the new file, so they have an equal subject and an equal
// date line, and stand in one group of equal thread and date in the new order, whichever runs
// the ordering hands them in: each message is compared with those kept before it in its
// group, as the new file would write them (a capture whose lines end in lone LFs holds copies
// of one whose lines end in CR LF). Groups are a message or a few, so this costs nothing
// beside the copy.
class copy_filter {
 public:
  explicit copy_filter(const char* input) : input_(input) {}

  // The order of `run` without the messages that copy one kept before them.
  std::span<const std::uint32_t> kept_order(const ordered_run& run) {
    kept_.clear();
    for (std::uint32_t index : run.order) {
      if (keep(run.records[index])) kept_.push_back(index);
    }
    return kept_;
  }

  std::uint64_t left_out = 0;
  std::uint64_t left_out_bytes = 0;
  std::uint64_t left_out_sum = 0;  // the content_sum() of what was left out
  std::uint64_t shared_numbers = 0;

 private:
  struct kept_message {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t written;  // written_size()
    bool lone_lf;
    std::string_view number;
    bool number_counted;
  };

  bool keep(const message_record& r) {
    if (r.thread() != thread_ || r.date != date_) {
      thread_ = r.thread();
      date_ = r.date;
      group_.clear();
    }
    const char* bytes = input_ + r.offset;
    const std::uint64_t written = written_size(bytes, r.length, r.lone_lf());
    for (const kept_message& k : group_) {
      if (k.written == written &&
          same_when_written(input_ + k.offset, k.length, k.lone_lf, bytes, r.length, r.lone_lf())) {
        ++left_out;
        left_out_bytes += r.length;
        left_out_sum += content_sum(input_ + r.offset, r.length, r.offset);
        return false;
      }
    }
    const std::string_view number = number_of(r);
    bool counted = false;
    for (kept_message& k : group_) {
      if (!number.empty() && k.number == number && !k.number_counted) {
        k.number_counted = true;
        ++shared_numbers;
      }
      counted |= k.number == number && !number.empty();
    }
    group_.push_back({r.offset, r.length, written, r.lone_lf(), number, counted});
    return true;
  }

  // The digits after the "#:" that starts the message (" #:" in the 1984 layout).
  std::string_view number_of(const message_record& r) const {
    std::string_view text(input_ + r.offset, std::min<std::uint64_t>(r.length, 80));
    text = text.substr(text.starts_with(' ') ? 1 : 0);
    if (!text.starts_with("#:")) return {};
    std::size_t at = 2;
    while (at < text.size() && text[at] == ' ') ++at;
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) ++end;
    return text.substr(at, end - at);
  }

  const char* input_;
  std::uint32_t thread_ = 0;
  date_key date_{};
  std::vector<kept_message> group_;
  std::vector<std::uint32_t> kept_;
};

scan_summary scan(const mapped_file& input, record_store& records, worker_pool& pool,
                  sort_progress& progress, const sort_settings& settings,
                  std::vector<std::string>* keys = nullptr) {
  progress.start(sort_phase::scan, input.size());
  scan_summary found = scan_messages(
      input.data(), input.size(), records, pool, progress.counters(sort_phase::scan), settings,
      keys, [&](std::uint64_t offset, std::uint64_t size) { input.read_ahead(offset, size); });
  progress.scan_done(found.messages, found.last_subject);
  return found;
}
}  // namespace

scan_summary sort_message_file(int input_fd, const std::string& input_name, int output_fd,
                               const std::string& output_name, work_area& work,
                               sort_progress& progress, const sort_settings& settings,
                               copies_left_out* copies) {
  // Given back as soon as the last byte is copied (see below).
  std::optional<mapped_file> mapping(std::in_place, input_fd, input_name, input_paging);
  const mapped_file& input = *mapping;
  record_store records(work, settings.memory_budget);
  // The scan runs the most threads at once; the ordering and the writer run settings.workers.
  worker_pool pool(scan_threads(settings));
  scan_summary found = scan(input, records, pool, progress, settings);

  // The writer must know how many messages it writes before the first: with --unique, an
  // ordering of its own counts the copies first.
  copy_filter unique(input.data());
  if (settings.unique) {
    sort_progress quiet;
    order_messages(records, found.threads, work, pool, quiet.counters(sort_phase::order), settings,
                   [&](const ordered_run& run) { unique.kept_order(run); });
  }
  copy_filter filter(input.data());
  // What the writer is to hold: the input less the copies left out.
  scan_summary kept = found;
  kept.messages -= unique.left_out;
  kept.file_end -= unique.left_out_bytes;
  kept.content_sum -= unique.left_out_sum;
  // While the writer writes a range of a spilled store, the ordering orders the next.
  sort_settings writer_settings = settings;
  writer_settings.workers -= workers_ordering_ahead(records, settings);
  sorted_file_writer writer(input.data(), input.size(), input_name, output_fd, output_name,
                            kept.messages, pool, progress.counters(sort_phase::write),
                            writer_settings);
  // The ordering knows its totals (how many messages, which one goes last) before it hands
  // on its first run; a spilled store is ordered and written range by range, so the
  // ordering ends at the first run and the write begins.
  bool writing = false;
  auto start_writing = [&](const order_result& totals) {
    progress.order_done(totals.last_placed, totals.placed);
    progress.start(sort_phase::write, found.file_end);
    writer.write_preamble(found.preamble_end, found.preamble_lone_lf);
    writing = true;
  };
  progress.start(sort_phase::order, found.messages);
  order_result placed =
      order_messages(records, found.threads, work, pool, progress.counters(sort_phase::order),
                     settings, [&](const ordered_run& run) {
                       if (!writing) start_writing(run.totals);
                       if (!settings.unique) {
                         writer.write_messages(run);
                         return;
                       }
                       writer.write_messages({run.records, filter.kept_order(run), run.totals});
                     });
  if (!writing) start_writing(placed);
  records.clear();
  writer.write_tail(found.input_end);
  // Unmapping takes the view's page tables down, some 30 ms a GB where the page cache holds
  // the file in small pages: done while the disk still takes the last bytes, not after.
  mapping.reset();
  writer.finish(kept);
  progress.write_done(kept.messages);
  if (copies != nullptr) *copies = {filter.left_out, filter.shared_numbers};
  return found;
}

order_check check_message_file(int input_fd, const std::string& input_name, work_area& work,
                               sort_progress& progress, const sort_settings& settings) {
  mapped_file input(input_fd, input_name, input_paging);
  record_store records(work, settings.memory_budget);
  worker_pool pool(scan_threads(settings));
  order_check result;
  result.scan = scan(input, records, pool, progress, settings);
  result.in_order = in_file_order(records, result.scan.threads, settings.order);
  return result;
}

scan_summary list_message_threads(int input_fd, const std::string& input_name, work_area& work,
                                  sort_progress& progress, const sort_settings& settings,
                                  const std::function<void(const thread_listing&)>& each) {
  mapped_file input(input_fd, input_name, input_paging);
  record_store records(work, settings.memory_budget);
  worker_pool pool(scan_threads(settings));
  std::vector<std::string> keys;
  scan_summary found = scan(input, records, pool, progress, settings, &keys);
  thread_table table = tabulate_threads(records, found.threads, true);
  records.clear();
  std::vector<std::uint32_t> rank = rank_threads(table, settings.order);
  std::vector<std::uint32_t> by_rank(rank.size());
  for (std::uint32_t t = 0; t < rank.size(); ++t) by_rank[rank[t]] = t;
  for (std::uint32_t t : by_rank) {
    thread_listing line;
    line.thread = t + std::uint64_t{1};
    line.messages = table.messages[t];
    line.oldest = table.oldest[t];
    line.newest = table.newest[t];
    line.subject_key = t < keys.size() ? std::string_view(keys[t]) : std::string_view();
    each(line);
  }
  return found;
}

}  // namespace korvant
