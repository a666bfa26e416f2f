#pragma once

#include <string>

#include "run/file_run.h"

namespace korvant {

// The steps that change what is on disk. Each one throws what failed (run_abort, file_error
// or interruption) and leaves run.stage saying what close_down() must undo.

// Renames the message file to its backup name as --backup says (never with "none"), never over
// anything there: a simple backup is refused when one exists already (any case of its
// extension); a numbered one takes the next number. From then on the stage is backed_up.
void move_to_backup(file_run& run);
// Refuses the run while another process holds `backup`, the message file's: a run mid-way,
// whose messages are there alone, or another program. Throws run_abort.
void refuse_backup_in_use(const file_run& run, const std::string& backup);

// -o FILE may name neither something other than a regular file (a device or a FIFO would be
// replaced by a regular file) nor the input itself, which -o promises to leave alone. Throws
// run_abort; "-" and a name where nothing stands pass.
void check_output(const file_run& run, const std::string& output);
// The same for an input read from standard input, before it is read into a work file: an
// output that standard input comes from is that input.
void check_output_for_standard_input(const std::string& output);

// The new file, without a name until it is complete, in the directory where it will stand
// (or among the work files, for standard output "-"). Throws file_error (create).
void create_new_file(file_run& run, const std::string& destination);

// The sorted new file takes the message file's place: given the original's owner, group and
// permission bits, made durable, linked under the message file's name (never over anything
// there) and the directory made durable. Until the last step the user's file is the backup
// alone; the stage is complete only once every step worked.
void install_in_place(file_run& run);

// -o: the sorted new file replaces `output` at once, or is created; with "-" it is copied to
// standard output (a failure there throws standard_output_error). The input stays as it is.
void install_as_output(file_run& run, const std::string& output);

}  // namespace korvant
