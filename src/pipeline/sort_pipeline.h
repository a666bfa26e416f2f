#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/sort_progress.h"
#include "base/sort_settings.h"
#include "index/records.h"
#include "platform/work_files.h"

namespace korvant {

// Sorts the message file open at `input_fd` (a regular file: the backup, which nobody may
// change meanwhile) into `output_fd` (an empty regular file open for writing): the preamble,
// every message in settings.order, and the bytes from the first Ctrl-Z on, unchanged. The
// new file is the same whatever the other settings say. Reports the start and the end of
// the scan, the ordering and the write to `progress`. Work files come from `work` and are
// gone when it returns. Checks that the new file holds every message and every byte of the
// input before it returns; does not close `output_fd`, nor make it durable (with
// settings.durable_output the writer flushes it as it goes, but the caller's fsync is what
// tells that every byte is on the disk). Throws file_error (naming
// `input_name` or `output_name`, or a work file), incomplete_copy, thread_start_error or
// interruption, leaving `output_fd` with unspecified contents.
//
// With settings.unique, a message whose bytes (from its header's first piece to the next
// message) equal those of a message kept before it in the new order, as the new file writes
// them (a lone LF as CR LF, a line end after a last line without one), is left out: nothing
// is lost, since it is an exact copy as written. `copies` then gets how many were left out,
// and how many "#:" numbers stand on kept messages of one thread and date that differ; the
// final check counts kept and left-out messages and bytes together.
struct copies_left_out {
  std::uint64_t messages = 0;
  std::uint64_t shared_numbers = 0;
};
scan_summary sort_message_file(int input_fd, const std::string& input_name, int output_fd,
                               const std::string& output_name, work_area& work,
                               sort_progress& progress, const sort_settings& settings,
                               copies_left_out* copies = nullptr);

struct order_check {
  scan_summary scan;
  bool in_order = true;  // sorting would move no message
};

// Scans the message file open at `input_fd` and tells whether its messages already stand in
// the order that sorting (with settings.order) gives; writes nothing. Reports the scan only.
// Throws file_error, thread_start_error or interruption.
order_check check_message_file(int input_fd, const std::string& input_name, work_area& work,
                               sort_progress& progress, const sort_settings& settings);

// One thread as the listing shows it.
struct thread_listing {
  std::uint64_t thread = 0;  // its number: 1 for the thread of the file's first message
  std::uint64_t messages = 0;
  date_key oldest{};  // its oldest and newest date, with the two-digit year rule
  date_key newest{};
  std::string_view subject_key;
};

// Scans the message file open at `input_fd` and calls `each` once per thread, in the order
// that sorting (with settings.order) gives the threads. Reports the scan only; the listing is
// valid only during the call. Throws file_error, thread_start_error or interruption, and
// whatever `each` throws.
scan_summary list_message_threads(int input_fd, const std::string& input_name, work_area& work,
                                  sort_progress& progress, const sort_settings& settings,
                                  const std::function<void(const thread_listing&)>& each);

}  // namespace korvant
