#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "index/records.h"
#include "index/run_progress.h"
#include "order/order_messages.h"
#include "platform/work_files.h"

namespace korvant {

struct pipeline_options {
  unsigned workers = 1;  // threads that scan, order and write; the results never depend on it
  // Bytes of input per scan task; 0 lets the pipeline choose. Tests set tiny values so that
  // task borders fall everywhere.
  std::size_t chunk_bytes = 0;
  // Memory for records held at once; more are spilled to work files.
  std::size_t memory_budget = std::size_t{80} << 20;
  thread_order order = thread_order::first;
  // Input bytes per copy task of the writer; 0 lets the pipeline choose. Tests set tiny
  // values so that tasks split messages and lines.
  std::size_t copy_task_bytes = 0;
};

// Sorts the message file open at `input_fd` (a regular file: the backup, which nobody may
// change meanwhile) into `output_fd` (an empty regular file open for writing): the preamble,
// every message in the new order, and the bytes from the first Ctrl-Z on, unchanged. Work
// files come from `work` and are gone when it returns. Checks that the new file holds every
// message and every byte of the input before it returns; does not sync or close `output_fd`.
// Throws file_error (naming `input_name` or `output_name`, or a work file), incomplete_copy,
// thread_start_error or interruption, leaving `output_fd` with unspecified contents.
scan_summary sort_message_file(int input_fd, const std::string& input_name, int output_fd,
                               const std::string& output_name, work_area& work,
                               run_progress& progress, const pipeline_options& options);

struct order_check {
  scan_summary scan;
  bool in_order = true;  // sorting would move no message
};

// Scans the message file open at `input_fd` and tells whether its messages already stand in
// the order that sorting (with options.order) gives; writes nothing. Reports the scan only.
// Throws file_error or interruption.
order_check check_message_file(int input_fd, const std::string& input_name, work_area& work,
                               run_progress& progress, const pipeline_options& options);

// One thread as the listing shows it.
struct thread_listing {
  std::uint64_t thread = 0;  // its number: 1 for the thread of the file's first message
  std::uint64_t messages = 0;
  date_key oldest{};  // its oldest and newest date, with the two-digit year rule
  date_key newest{};
  std::string_view subject_key;
};

// Scans the message file open at `input_fd` and calls `each` once per thread, in the order
// that sorting (with options.order) gives the threads. Reports the scan only; the listing is
// valid only during the call. Throws file_error or interruption, and whatever `each`
// throws.
scan_summary list_message_threads(int input_fd, const std::string& input_name, work_area& work,
                                  run_progress& progress, const pipeline_options& options,
                                  const std::function<void(const thread_listing&)>& each);

}  // namespace korvant
