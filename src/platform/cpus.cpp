#include "platform/cpus.h"

#include <sched.h>

#include <cerrno>

namespace korvant {

unsigned usable_cpus() {
  // The mask may be wider than cpu_set_t on very large machines: EINVAL asks for more room.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int result = ::sched_getaffinity(0, size, set);
    const int error = errno;
    const int count = CPU_COUNT_S(size, set);
    CPU_FREE(set);
    if (result == 0) return count > 0 ? static_cast<unsigned>(count) : 1;
    if (error != EINVAL) break;
  }
  return 1;
}

}  // namespace korvant
