#pragma once

#include <cstddef>
#include <cstdint>

#include "index/sort_record.h"
#include "platform/work_files.h"
#include "screen/progress.h"

namespace korvant {

// Memory for sort records held at once; more records are sorted in runs on disk and merged.
inline constexpr std::size_t default_sort_budget = std::size_t{16} << 20;

// The order of the new file: by thread, then by date/time, then by place in the file. Years
// "50" to "99" stand for 1950 to 1999 and "00" to "49" for 2000 to 2049; a year that is not
// two digits comes before every two-digit year. The other characters compare by their codes.
bool sorts_before(const sort_record& a, const sort_record& b);

// The ordering: reads the `incount` sort records of `tp2` and writes the order list, one
// entry per message in output order, to `tp1`, which must be empty. Run files come from
// `area` and are gone when it returns. Keeps row 8 of the screen up to date. Returns the
// number of entries written.
std::uint64_t sortmsgs(work_file& tp2, work_file& tp1, work_area& area, progress_rows& rows,
                       std::uint64_t incount, std::size_t budget = default_sort_budget);

}  // namespace korvant
