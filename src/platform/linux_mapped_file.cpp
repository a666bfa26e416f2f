/*
 * Picks the mmap() flags: always shared, prefaulted only for paging::populate.
 */
#include <sys/mman.h>

#include "platform/mapped_file.h"

namespace korvant {

int mapped_file::mapping_flags(paging pages) {
  return MAP_SHARED | (pages == paging::populate ? MAP_POPULATE : 0);
}

}  // namespace korvant
