#pragma once

#include <vector>

namespace korvant {

#if defined(__x86_64__) || defined(__i386__)
// Of the ways of doing one thing with the vector instructions of AVX-512 (F and BW), of AVX2
// and of SSE2, those that this processor can run, the widest first.
template <typename Way>
std::vector<Way> runnable_ways(Way avx512, Way avx2, Way sse2) {
  std::vector<Way> ways;
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
    ways.push_back(avx512);
  }
  if (__builtin_cpu_supports("avx2")) ways.push_back(avx2);
  ways.push_back(sse2);
  return ways;
}
#endif

}  // namespace korvant
