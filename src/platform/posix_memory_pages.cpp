#include "platform/memory_pages.h"

namespace korvant {

// POSIX has no advice that brings pages in for writing; they come in as they are written.
bool fault_in_for_writing(void*, std::size_t) {
  return false;
}

}  // namespace korvant
