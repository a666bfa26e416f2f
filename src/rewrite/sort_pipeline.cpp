#include "rewrite/sort_pipeline.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "index/record_store.h"
#include "index/scan_messages.h"
#include "platform/file_error.h"
#include "platform/mapped_file.h"
#include "rewrite/write_sorted.h"

namespace korvant {

namespace {
// The whole input, mapped: its pages belong to the page cache, not to the process.
mapped_file map_input(int fd, const std::string& name) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    throw file_error(file_operation::read, name, errno);
  }
  // The scan's workers bring the pages in as they first read them, together faster than the
  // one thread that populating the whole view at once would use.
  return mapped_file(fd, static_cast<std::uint64_t>(st.st_size), name, mapped_file::paging::lazy);
}

scan_summary scan(const mapped_file& input, record_store& records, run_progress& progress,
                  const pipeline_options& options, std::vector<std::string>* keys = nullptr) {
  scan_options scanning;
  scanning.workers = options.workers;
  scanning.chunk_bytes = options.chunk_bytes;
  return scan_messages(input.data(), input.size(), records, progress, scanning, keys);
}

order_options ordering(const pipeline_options& options) {
  order_options o;
  o.workers = options.workers;
  o.memory_budget = options.memory_budget;
  o.order = options.order;
  return o;
}
}  // namespace

scan_summary sort_message_file(int input_fd, const std::string& input_name, int output_fd,
                               const std::string& output_name, work_area& work,
                               run_progress& progress, const pipeline_options& options) {
  mapped_file input = map_input(input_fd, input_name);
  progress.bytes_total.store(input.size(), std::memory_order_relaxed);
  record_store records(work, options.memory_budget);
  scan_summary found = scan(input, records, progress, options);

  writer_options writing;
  writing.workers = options.workers;
  if (options.copy_task_bytes != 0) writing.task_bytes = options.copy_task_bytes;
  sorted_file_writer writer(input.data(), input.size(), output_fd, output_name, found.messages,
                            progress, writing);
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
  order_result placed = order_messages(records, found.threads, work, progress, ordering(options),
                                       [&](const ordered_run& run) {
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
                               run_progress& progress, const pipeline_options& options) {
  mapped_file input = map_input(input_fd, input_name);
  record_store records(work, options.memory_budget);
  order_check result;
  result.scan = scan(input, records, progress, options);
  result.in_order = in_file_order(records, result.scan.threads, options.order);
  return result;
}

scan_summary list_message_threads(int input_fd, const std::string& input_name, work_area& work,
                                  run_progress& progress, const pipeline_options& options,
                                  const std::function<void(const thread_listing&)>& each) {
  mapped_file input = map_input(input_fd, input_name);
  record_store records(work, options.memory_budget);
  std::vector<std::string> keys;
  scan_summary found = scan(input, records, progress, options, &keys);
  thread_table table = tabulate_threads(records, found.threads, true);
  records.clear();
  std::vector<std::uint32_t> rank = rank_threads(table, options.order);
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
