#include <sys/mman.h>

#include "platform/mapped_file.h"

namespace korvant {

// POSIX cannot ask for the pages at once: they come in at each one's first touch.
int mapped_file::mapping_flags(paging) {
  return MAP_SHARED;
}

}  // namespace korvant
