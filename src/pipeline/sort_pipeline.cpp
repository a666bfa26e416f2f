#include "pipeline/sort_pipeline.h"

#include <vector>

#include "index/record_store.h"
#include "index/scan_messages.h"
#include "order/order_messages.h"
#include "platform/mapped_file.h"
#include "rewrite/write_sorted.h"

namespace korvant {

namespace {
// The whole input, mapped: its pages belong to the page cache, not to the process. The
// scan's workers bring them in as they first read them, together faster than the one thread
// that populating the whole view at once would use.
mapped_file map_input(int fd, const std::string& name) {
  return mapped_file(fd, name, mapped_file::paging::lazy);
}

scan_summary scan(const mapped_file& input, record_store& records, run_progress& progress,
                  const sort_settings& settings, std::vector<std::string>* keys = nullptr) {
  return scan_messages(input.data(), input.size(), records, progress, settings, keys);
}
}  // namespace

scan_summary sort_message_file(int input_fd, const std::string& input_name, int output_fd,
                               const std::string& output_name, work_area& work,
                               run_progress& progress, const sort_settings& settings) {
  mapped_file input = map_input(input_fd, input_name);
  progress.bytes_total.store(input.size(), std::memory_order_relaxed);
  record_store records(work, settings.memory_budget);
  scan_summary found = scan(input, records, progress, settings);

  sorted_file_writer writer(input.data(), input.size(), output_fd, output_name, found.messages,
                            progress, settings);
  // The ordering knows its totals (how many messages, which one goes last) before it hands
  // on its first run; a spilled store is ordered and written range by range, so the sort
  // phase ends at the first run and the copy begins.
  bool copying = false;
  auto start_copy = [&](const order_result& totals) {
    progress.sort_done(totals.last_placed, totals.placed);
    progress.bytes_done.store(0, std::memory_order_relaxed);
    progress.write_started();
    writer.write_preamble(found.preamble_end, found.preamble_lone_lf);
    copying = true;
  };
  progress.sort_started();
  order_result placed =
      order_messages(records, found.threads, work, progress, settings, [&](const ordered_run& run) {
        if (!copying) start_copy(run.totals);
        writer.write_messages(run);
      });
  if (!copying) start_copy(placed);
  records.clear();
  writer.write_tail(found.input_end);
  writer.finish(found);
  progress.write_done(found.messages);
  return found;
}

order_check check_message_file(int input_fd, const std::string& input_name, work_area& work,
                               run_progress& progress, const sort_settings& settings) {
  mapped_file input = map_input(input_fd, input_name);
  record_store records(work, settings.memory_budget);
  order_check result;
  result.scan = scan(input, records, progress, settings);
  result.in_order = in_file_order(records, result.scan.threads, settings.order);
  return result;
}

scan_summary list_message_threads(int input_fd, const std::string& input_name, work_area& work,
                                  run_progress& progress, const sort_settings& settings,
                                  const std::function<void(const thread_listing&)>& each) {
  mapped_file input = map_input(input_fd, input_name);
  record_store records(work, settings.memory_budget);
  std::vector<std::string> keys;
  scan_summary found = scan(input, records, progress, settings, &keys);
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
