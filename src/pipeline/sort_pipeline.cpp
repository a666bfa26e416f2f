#include "pipeline/sort_pipeline.h"

#include <vector>

#include "index/record_store.h"
#include "index/scan_messages.h"
#include "order/order_messages.h"
#include "platform/mapped_file.h"
#include "platform/worker_pool.h"
#include "rewrite/write_sorted.h"

namespace korvant {

namespace {
// The whole input, mapped: its pages belong to the page cache, not to the process. The
// scan's workers bring them in as they first read them, together faster than the one thread
// that populating the whole view at once would use.
mapped_file map_input(int fd, const std::string& name) {
  return mapped_file(fd, name, mapped_file::paging::lazy);
}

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
                               sort_progress& progress, const sort_settings& settings) {
  mapped_file input = map_input(input_fd, input_name);
  record_store records(work, settings.memory_budget);
  // The scan runs the most threads at once; the ordering and the writer run settings.workers.
  worker_pool pool(scan_threads(settings));
  scan_summary found = scan(input, records, pool, progress, settings);

  sorted_file_writer writer(input.data(), input.size(), input_name, output_fd, output_name,
                            found.messages, pool, progress.counters(sort_phase::write), settings);
  // The ordering knows its totals (how many messages, which one goes last) before it hands
  // on its first run; a spilled store is ordered and written range by range, so the
  // ordering ends at the first run and the write begins.
  bool writing = false;
  auto start_writing = [&](const order_result& totals) {
    progress.order_done(totals.last_placed, totals.placed);
    progress.start(sort_phase::write, input.size());
    writer.write_preamble(found.preamble_end, found.preamble_lone_lf);
    writing = true;
  };
  progress.start(sort_phase::order, found.messages);
  order_result placed =
      order_messages(records, found.threads, work, pool, progress.counters(sort_phase::order),
                     settings, [&](const ordered_run& run) {
                       if (!writing) start_writing(run.totals);
                       writer.write_messages(run);
                     });
  if (!writing) start_writing(placed);
  records.clear();
  writer.write_tail(found.input_end);
  writer.finish(found);
  progress.write_done(found.messages);
  return found;
}

order_check check_message_file(int input_fd, const std::string& input_name, work_area& work,
                               sort_progress& progress, const sort_settings& settings) {
  mapped_file input = map_input(input_fd, input_name);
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
  mapped_file input = map_input(input_fd, input_name);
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
