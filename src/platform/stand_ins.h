#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/private_file.h"

namespace korvant::stand_ins {

// The stand-in names of new files and work files where the file system gives no unnamed
// files: ".NAME.korvant-PID-DIGITS.part" for NAME `stands_for`, cut short where the whole
// would not fit in a directory entry, so that it says what it is and whose run made it.

// A fresh stand-in name in `dir` for this process.
std::string fresh_name(const std::string& dir, std::string_view stands_for);

// The process that made the stand-in `name` (the directory left out), or 0 when it is no
// stand-in name.
long maker_of(std::string_view name);

// What each platform gives the names: this process's number and a random number.
long this_process();
std::uint64_t random_number();

// A new file under a fresh stand-in name in `dir`, made exclusively, readable and writable
// by its owner only, and marked as a live run's for as long as it is open (see
// remove_dead_stand_ins). Without `needs_link` the name goes at once, or with the file where
// the system cannot remove the name of an open file; where it stays, `temp_name` holds it.
private_file create(const std::string& dir, const std::string& stands_for, bool needs_link);

// Gives the unnamed file open at `fd` the name `path`, never over anything there: 0, EEXIST
// or another error number. Only where the system makes unnamed files is it ever asked.
int link_unnamed(int fd, const std::string& path);

}  // namespace korvant::stand_ins
