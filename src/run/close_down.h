#pragma once

#include <string>

#include "run/file_run.h"

namespace korvant {

// Shows an abort's text, or a line that says where the messages are, on the screen and, line
// by line, on standard error when the run echoes its aborts there.
void show_abort_text(file_run& run, const std::string& text);

// From here on, an input cut short while it is mapped (SIGBUS) still ends as close-down would,
// its texts shown as every abort's are. Call it once the names, the new file and the backup
// are as the rest of the run will find them.
void plan_for_lost_mapping(file_run& run);

// The one close-down path of a file's run, whatever stage it reached: closes what is open,
// removes an incomplete new file and every work file, and puts the user's file back under its
// name when the run had moved it but did not complete, never over anything that stands there.
// Shows the line that says how that went. Safe to call once per run.
void close_down(file_run& run);

}  // namespace korvant
