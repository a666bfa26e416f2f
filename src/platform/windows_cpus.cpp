#include <bit>

#include "platform/cpus.h"
#include "platform/windows_text.h"

namespace korvant {

// The CPUs of the process's affinity mask (at most the 64 of its processor group), or every
// active CPU where the mask cannot be read.
unsigned usable_cpus() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return active > 0 ? active : 1;
}

}  // namespace korvant
