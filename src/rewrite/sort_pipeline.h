#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "index/records.h"
#include "index/run_progress.h"
#include "platform/work_files.h"

namespace korvant {

// How threads follow each other in the new file: by first appearance in the file (the
// default), by their oldest message's date, or by their newest message's date. Ties keep the
// order of first appearance; messages within a thread are always in date order.
enum class thread_order { first, oldest, newest };

struct pipeline_options {
  unsigned workers = 1;  // threads that scan, order and write; the results never depend on it
  // Bytes of input per scan task; 0 lets the pipeline choose. Tests set tiny values so that
  // task borders fall everywhere.
  std::size_t chunk_bytes = 0;
  // Memory for records held at once; more are spilled to work files.
  std::size_t memory_budget = std::size_t{96} << 20;
  thread_order order = thread_order::first;
};

// Sorts the message file open at `input_fd` (a regular file: the backup, which nobody may
// change meanwhile) into `output_fd` (an empty regular file open for writing): the preamble,
// every message in the new order, and the bytes from the first Ctrl-Z on, unchanged. Work
// files come from `work` and are gone when it returns. Checks that the new file holds every
// message and every byte of the input before it returns; does not sync or close `output_fd`.
// `input_name` and `output_name` are shown in failure texts. Throws run_abort on any failure
// or interruption, leaving `output_fd` with unspecified contents.
scan_summary sort_message_file(int input_fd, const std::string& input_name, int output_fd,
                               const std::string& output_name, work_area& work,
                               run_progress& progress, const pipeline_options& options);

}  // namespace korvant
