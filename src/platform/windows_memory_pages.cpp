#include "platform/memory_pages.h"

namespace korvant {

// Windows's PrefetchVirtualMemory brings back pages that were put out to the disk, not memory
// that was never written: the pages come in as they are written.
bool fault_in_for_writing(void*, std::size_t) {
  return false;
}

}  // namespace korvant
