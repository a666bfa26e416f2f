#include "run/install.h"

#include <cerrno>
#include <optional>

#include "platform/extended_attributes.h"
#include "platform/file_copy.h"
#include "platform/file_error.h"
#include "platform/ownership.h"
#include "platform/paths.h"
#include "platform/run_lock.h"
#include "platform/standard_streams.h"
#include "platform/users.h"
#include "run/run_texts.h"

namespace korvant {

namespace {
[[noreturn]] void write_failed(const std::string& name, int error) {
  throw file_error(file_operation::write, name, error);
}

// The input's status now, where its contents have not changed since the run opened it;
// otherwise throws changed_during_run(name).
file_status status_of_unchanged_input(const file_run& run, const std::string& name) {
  file_status now;
  if (status_of_open_file(run.in.get(), now) != 0 || !unchanged_since(now, run.original)) {
    throw changed_during_run(name);
  }
  return now;
}

// Another program that wrote to the input during the run (one that held the file open, or
// found it under its new name) would lose what it wrote if the sorted file replaced it; a
// write in place to a part already copied, its size and time set back, changed the status.
void check_input_unchanged(const file_run& run, const std::string& name) {
  if (!untouched_since(status_of_unchanged_input(run, name), run.original)) {
    throw changed_during_run(name);
  }
}

// The file at `name` must be the one opened (a symbolic link's target): another one could
// have taken its place, which the run must neither move nor replace.
void check_name_holds_input(const file_run& run, const std::string& name) {
  file_status status;
  if (status_of_path(name, status) != 0 || !same_file(status, run.original)) {
    throw changed_during_run(name);
  }
}

// The new file gets the model's owner and group where the system allows them, its extended
// attributes (its ACL among them) and its permission bits, so that nobody may read the new file
// who could not read the model (the original, or the output that -o replaces).
// `replaces`: the new file takes the model's place, so an owner it cannot be given is worth a
// word; a new output is its maker's, as any new file is.
void give_access_of(file_run& run, int model_fd, const file_status& model, const std::string& name,
                    bool replaces) {
  const int fd = run.new_file.fd.get();
  const ownership_kept kept = give_owner(fd, model);
  attribute_copy attributes = copy_extended_attributes(model_fd, fd);
  if (attributes.error != 0) {
    throw file_error(file_operation::keep_attributes, name, attributes.error);
  }
  if (int error = give_permissions(fd, model, kept.group); error != 0) write_failed(name, error);
  if (replaces && !kept.owner) {
    run.closing_notes.push_back(owner_changed_line(name, user_name(model.owner)));
  }
  if (!attributes.dropped.empty()) {
    run.closing_notes.push_back(attributes_dropped_line(name, attributes.dropped));
  }
}

// Makes the new file's bytes durable and notes which file it is, so that a name given to it
// can be taken back.
void sync_new_file(file_run& run, const std::string& name) {
  if (int error = sync_file(run.new_file.fd.get()); error != 0) write_failed(name, error);
  if (int error = status_of_open_file(run.new_file.fd.get(), run.linked_file); error != 0) {
    write_failed(name, error);
  }
}

void link_under_message_name(file_run& run) {
  if (int error = link_private_file(run.new_file, run.message_file); error != 0) {
    if (error == EEXIST) {
      run.stage = run_stage::name_taken;  // left as it is; the backup stays
      throw program_aborted(appeared_line(run.message_file, run.backup_name()));
    }
    write_failed(run.message_file, error);
  }
  run.stage = run_stage::linked;
  run.new_file.temp_name.clear();
}
}  // namespace

namespace {
// The simple backup may be the only copy of the messages: a run never moves anything over it.
void rename_to_simple_backup(file_run& run) {
  if (auto backup = find_backup(run.names)) {
    refuse_backup_in_use(run, *backup);
    throw backup_exists(*backup, run.message_file);
  }
  check_interrupt();
  if (int error = rename_no_replace(run.message_file, run.backup_name()); error != 0) {
    throw backup_rename_failed(error, run.message_file);
  }
}

// The next number after the highest there; one that appears meanwhile takes the next.
void rename_to_numbered_backup(file_run& run) {
  check_interrupt();
  int error = EEXIST;
  for (unsigned number = last_numbered_backup(run.names) + 1; error == EEXIST; ++number) {
    run.names.backup_name = numbered_backup_name(run.names, number);
    error = rename_no_replace(run.message_file, run.backup_name());
  }
  if (error != 0) throw backup_rename_failed(error, run.message_file);
}
}  // namespace

void refuse_backup_in_use(const file_run& run, const std::string& backup) {
  if (const lock_holder holder = sorted_by_another(backup); holder.process != 0) {
    throw held_by_another(run.message_file, backup, holder);
  }
}

void move_to_backup(file_run& run) {
  const backup_control control = run.command.backup;
  if (control == backup_control::numbered ||
      (control == backup_control::existing && last_numbered_backup(run.names) > 0)) {
    rename_to_numbered_backup(run);
  } else {
    rename_to_simple_backup(run);
  }
  run.stage = run_stage::backed_up;
  // A symbolic link at the name is what moves.
  check_name_holds_input(run, run.backup_name());
  // The rename changed the file's status: from now on that is the one it must keep.
  const file_status renamed = status_of_unchanged_input(run, run.backup_name());
  run.original.status_changed_seconds = renamed.status_changed_seconds;
  run.original.status_changed_nanoseconds = renamed.status_changed_nanoseconds;
}

namespace {
// The status of the regular file that -o names, or nothing where "-" or nothing is named, or
// nothing stands; something other than a regular file is refused.
std::optional<file_status> existing_output(const std::string& output) {
  file_status status;
  if (output.empty() || output == "-" || status_of_path(output, status) != 0) return {};
  if (!status.regular) throw not_a_regular_file(output);
  return status;
}
}  // namespace

void check_output(const file_run& run, const std::string& output) {
  const std::optional<file_status> status = existing_output(output);
  if (status && same_file(*status, run.original)) throw output_is_the_input(output);
}

void check_output_for_standard_input(const std::string& output) {
  const std::optional<file_status> status = existing_output(output);
  file_status input;
  if (status && status_of_open_file(standard_input, input) == 0 && same_file(*status, input)) {
    throw output_is_the_input(output);
  }
}

void create_new_file(file_run& run, const std::string& destination) {
  if (destination == "-") {
    run.new_file = create_private_file(run.work->directory(), "standard-output", false);
  } else {
    const std::size_t slash = destination.find_last_of(directory_separators);
    run.new_file = create_private_file(
        directory_of(destination),
        slash == std::string::npos ? destination : destination.substr(slash + 1), true);
  }
  if (!run.new_file.fd.is_open()) {
    // The new file for standard output is a work file: its failure is told as theirs are.
    throw file_error(file_operation::create, destination == "-" ? std::string() : destination,
                     run.new_file.error);
  }
}

void install_in_place(file_run& run) {
  check_input_unchanged(run, run.backup_name());
  give_access_of(run, run.in.get(), run.original, run.message_file, true);
  sync_new_file(run, run.message_file);
  check_interrupt();  // the last moment at which an interruption still puts the file back
  link_under_message_name(run);
  // What another program wrote to the backup while the new file went to the disk would be
  // lost as well.
  check_input_unchanged(run, run.backup_name());
  if (int error = sync_directory(directory_of(run.message_file)); error != 0) {
    write_failed(run.message_file, error);
  }
  // Its bytes are durable since the fsync: what closing it might still report changes nothing.
  run.new_file.fd.close();
  run.stage = run_stage::complete;
  if (run.lost_mapping) run.lost_mapping->release();
}

void install_as_output(file_run& run, const std::string& output) {
  if (output == "-") {
    check_input_unchanged(run, run.message_file);
    // The new file is an unnamed work file that was just written: what fails here is
    // standard output.
    try {
      copy_whole_file(run.new_file.fd.get(), standard_output, "standard output");
    } catch (const file_error& e) {
      throw standard_output_error(e.error());
    }
    run.stage = run_stage::complete;
    return;
  }
  // An output that is replaced keeps what it was: owner, attributes and permission bits.
  file_status existing;
  if (status_of_path(output, existing) == 0 && existing.regular) {
    // Closed again before the rename: Windows replaces no file that is open.
    int error = 0;
    unique_fd replaced = open_to_read(output, error);
    if (!replaced.is_open()) throw file_error(file_operation::open, output, error);
    give_access_of(run, replaced.get(), existing, output, true);
  } else {
    give_access_of(run, run.in.get(), run.original, output, false);
  }
  sync_new_file(run, output);
  check_interrupt();
  // After the flush, which may take long: what another program did to the input until then
  // would be lost as well.
  check_input_unchanged(run, run.message_file);
  const bool replaces = path_exists(output);
  if (run.in_place()) {
    // Windows replaces no file that is open; the input is read no more.
    run.in.close();
    // Without a backup the original keeps its name until the sorted file replaces it, so a
    // file put there meanwhile (written apart and renamed over it) would be lost under the
    // sorted one.
    bool taken = false;
    if (int error = replace_held_file(run.new_file, output, run.original, taken); error != 0) {
      write_failed(output, error);
    }
    if (taken) throw changed_during_run(output);
  } else if (int error = replace_with_private_file(run.new_file, output); error != 0) {
    write_failed(output, error);
  }
  if (int error = sync_directory(directory_of(output)); error != 0) {
    // A file that did not exist is taken back; one that was replaced is gone already.
    if (!replaces && take_back_name(output, run.linked_file)) write_failed(output, error);
    run.stage = run_stage::complete;
    throw output_not_durable(output, error);
  }
  run.stage = run_stage::complete;
  run.new_file.fd.close();  // durable since the fsync
}

}  // namespace korvant
