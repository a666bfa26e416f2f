#include "platform/extended_attributes.h"

namespace korvant {

// POSIX has no interface to extended attributes or ACLs (each system has its own): the new
// file keeps none of them, and its permission bits alone say who may read it.
attribute_copy copy_extended_attributes(int, int) {
  return {};
}

}  // namespace korvant
