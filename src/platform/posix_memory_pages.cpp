#include "platform/memory_pages.h"

namespace korvant {

// POSIX has no advice that brings pages in for writing; they come in as they are written.
void fault_in_for_writing(void*, std::size_t) {}

}  // namespace korvant
