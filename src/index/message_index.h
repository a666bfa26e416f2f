#pragma once

#include <cstdint>
#include <optional>

#include "index/header_scanner.h"
#include "index/records.h"
#include "index/sort_record.h"
#include "index/thread_index.h"
#include "platform/piece_reader.h"
#include "platform/work_files.h"
#include "screen/progress.h"

namespace korvant {

// Numbers the threads and writes the records of the scan: the thread list (each new
// subject key and a line end) to work file 1, one sort record per message to work file 2.
// Both work files must outlive the index.
class message_index {
 public:
  message_index(work_file& tp1, work_file& tp2) : tp1_(tp1), tp2_(tp2) {}

  // Files one completed header and returns its thread number. Its record reaches work file
  // 2 once its extent is known: when the next message starts, or at finish().
  // `lone_lf_before` tells whether the extent that the header ends holds a lone LF.
  std::uint64_t addmsg(const header& h, bool lone_lf_before);
  // Ends the last message's extent at the end of the input and writes its record.
  void finish(std::uint64_t input_end, bool lone_lf);

  std::uint64_t messages() const { return messages_; }
  std::uint64_t threads() const { return threads_.size(); }
  const thread_index& index() const { return threads_; }

 private:
  void write_pending(std::uint64_t end, bool lone_lf);

  work_file& tp1_;
  work_file& tp2_;
  thread_index threads_;
  std::optional<sort_record> pending_;
  std::uint64_t messages_ = 0;
};

// The scan: reads the backup piece by piece to its end, files every complete header in
// `index` and keeps row 7 of the screen up to date.
scan_summary readmsgs(piece_reader& in, message_index& index, progress_rows& rows);

}  // namespace korvant
