#pragma once

#include <string>

namespace korvant {

// Marks the file open at `fd` as being sorted by this process, for as long as this process
// keeps a descriptor of it open: a shared record lock, which other processes can see, with the
// number of the process that holds it. Returns 0, or the process number of another process
// that marks the file too (both then know), or -1 when the system cannot mark it.
long mark_as_being_sorted(int fd);

// The number of another process that marks the file at `path` as being sorted, or 0 (none,
// or the file cannot be opened). Opens and closes the file, which gives up marks that this
// process holds on it: ask only of files this process does not mark.
long sorted_by_another(const std::string& path);

}  // namespace korvant
