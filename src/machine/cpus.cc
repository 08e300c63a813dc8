/*
 * Asks the C++ library, the scheduler, OpenMP and the compiler's CPU check for processor facts.
 */
#include "parsum/machine/cpus.h"

#include <omp.h>

#include <thread>

namespace parsum {

std::uint32_t hardware_threads() {
  const unsigned reported = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the number is unknown; 1 keeps the result usable as a
  // count.
  return reported == 0 ? 1u : static_cast<std::uint32_t>(reported);
}

bool read_affinity_mask(cpu_set_t& mask) {
  CPU_ZERO(&mask);
  return sched_getaffinity(0, sizeof(mask), &mask) == 0;
}

int openmp_processors() { return omp_get_num_procs(); }

bool cpu_has_avx2() { return __builtin_cpu_supports("avx2") != 0; }

}  // namespace parsum
