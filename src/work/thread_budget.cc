/*
 * Holds the current thread count, capped at its start-up value, and cuts item ranges into
 * contiguous per-worker blocks.
 */
#include "parsum/work/thread_budget.h"

#include <omp.h>

#include "parsum/machine/cpus.h"

namespace parsum {

std::uint32_t g_threads = hardware_threads();
// Defined after g_threads in this unit, so it is initialised after it.
static const std::uint32_t max_threads = g_threads;

std::uint32_t get_num_threads() { return g_threads; }

std::uint32_t get_max_threads() { return max_threads; }

void set_num_threads(std::uint32_t n) {
  // Zero or more than the start-up count leaves the previous setting in force.
  if (n == 0 || n > max_threads) return;
  g_threads = n;
  omp_set_num_threads(static_cast<int>(n));
}

block get_range(std::uint64_t count, std::uint32_t index,
                std::uint32_t workers) {
  const std::uint64_t q = count / workers;
  const std::uint64_t r = count % workers;
  // The first r blocks take one extra item: 10 over 4 gives [0,3), [3,6), [6,8), [8,10).
  const std::uint64_t begin = index < r ? index * (q + 1) : index * q + r;
  const std::uint64_t length = index < r ? q + 1 : q;
  return {begin, begin + length};
}

}  // namespace parsum
