#pragma once

#include <string>

namespace korvant {

// Another process that holds a lock on a file.
struct lock_holder {
  long process = 0;  // its number; 0 when there is none, -1 when the system does not say
  // Its lock is exclusive: another program's, since a mark of a run is shared.
  bool exclusive = false;
};

// Marks the file open at `fd` as being sorted by this process, for as long as this process
// keeps a descriptor of it open: a shared record lock, which other processes can see, with the
// number of the process that holds it. Returns another process that marks the file too (both
// then know) or holds an exclusive lock on it, process -1 where the system does not name it
// (a lock of an open file description, or one of a process that this one cannot see); process
// 0 when there is none, or when the system cannot mark the file.
lock_holder mark_as_being_sorted(int fd);

// Another process that marks the file at `path` as being sorted or holds an exclusive lock on
// it; process 0 when there is none or the file cannot be opened. Opens and closes the file,
// which gives up marks that this process holds on it: ask only of files this process does
// not mark.
lock_holder sorted_by_another(const std::string& path);

}  // namespace korvant
