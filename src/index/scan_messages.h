#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/sort_progress.h"
#include "base/sort_settings.h"
#include "index/record_store.h"
#include "index/records.h"
#include "platform/worker_pool.h"

namespace korvant {

// The scan: reads bytes [0, size) of `data` (a whole message file; its text ends at the first
// Ctrl-Z) as DOS text pieces, recognises every complete header, numbers the threads in order
// of first appearance and appends one record per message to `records`, in file order. When
// `thread_keys` is given it receives every thread's subject key, in thread order. The work is
// shared by settings.workers workers of `pool`, which must hold scan_threads(settings), in
// tasks of settings.scan_chunk_bytes (0: chunk_bytes_for(settings.workers)); the result,
// records included, is the same for any number of workers and any task size. Keeps
// progress.messages (found) and progress.bytes (of the text scanned) up to date. Throws
// interruption when a signal arrives, file_error when spilled records cannot be written,
// thread_start_error when the workers cannot be started. `read_ahead(offset, size)`, when
// given, is asked for the bytes of each chunk a few chunks before a worker reaches it, so
// that a file read from the disk comes in while the chunks before it are scanned; with many
// workers it is not needed and not asked.
scan_summary scan_messages(
    const char* data, std::uint64_t size, record_store& records, worker_pool& pool,
    phase_counters& progress, const sort_settings& settings,
    std::vector<std::string>* thread_keys = nullptr,
    const std::function<void(std::uint64_t, std::uint64_t)>& read_ahead = {});

// The bytes of text that each task of a scan by `workers` workers covers by default: 2 MB
// for many workers, up to 8 MB for few.
std::size_t chunk_bytes_for(unsigned workers);

// The threads that scan_messages() runs at once: the workers, one that joins their findings
// and one that stores the records.
unsigned scan_threads(const sort_settings& settings);

}  // namespace korvant
