#include <unistd.h>

#include "platform/cpus.h"

namespace korvant {

// POSIX has no affinity mask to ask: the CPUs online, as every system names them.
unsigned usable_cpus() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace korvant
