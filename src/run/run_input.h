#pragma once

#include <string>

#include "run/file_run.h"

namespace korvant {

// The input of a run, opened before anything changes: for a name, the message file that the
// name rule finds (run.names, run.message_file), which must be a regular file; for "-",
// standard input, copied whole to a work file of run.work, since it is read twice (scan and
// copy). Fills in run.in and run.original. Throws run_abort for a missing file (with hints),
// one that is not a regular file, and file_error for one that cannot be opened or read;
// nothing on disk is changed.
void open_input(file_run& run, const std::string& argument);

// The inputs of -o with several files (run.command.files), merged into one work file as if
// they stood one after another, except that each one's text before its first header (a
// capture's preamble) goes to the top, in the order given, and the bytes from each one's first
// Ctrl-Z on go to the end; an input whose messages do not end with a line end gets one before
// the next one's (run.closing_notes says so). Each input is found and checked as open_input()
// finds and checks one, and must not be -o's output; every input stays as it is. Fills in
// run.in (the merged file), run.original and run.message_file (the inputs' names).
void open_merged_inputs(file_run& run);

// Writing the screen into the file being sorted would change it under the scan: when standard
// output or standard error is the message file, says so on the other stream (unless that is
// the file too), silences the screen and throws run_abort.
void check_own_outputs(file_run& run);

// The input of -c and -l, which read it where it stands, with its work area and the guard
// against an input cut short while it is read.
void open_to_read(file_run& run, const std::string& argument);

}  // namespace korvant
