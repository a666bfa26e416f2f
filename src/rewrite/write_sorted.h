#pragma once

#include <cstdint>

#include "index/message_index.h"
#include "platform/mapped_file.h"
#include "platform/text_output.h"
#include "platform/work_files.h"
#include "screen/progress.h"

namespace korvant {

// The copy: writes the preamble, then every message of the order list `tp1` from `backup`
// into `out`, each as its extent in the backup says. A block that does not end with a line
// end gets one when another block follows it, so no "#" line is glued to the line before.
// Closes `out`, and only when the new file holds every message and every byte that the scan
// recorded (`scan`) shows the closing lines; any mismatch or write failure throws run_abort.
void writesorted(const mapped_file& backup, text_output& out, work_file& tp1, progress_rows& rows,
                 const scan_summary& scan);

}  // namespace korvant
