/*
 * Sums the array in an OpenMP loop whose threads add into private totals, combined modulo 2^32 at
 * the end.
 */
#include "parsum/kernels/kernels.h"

namespace parsum {

std::uint32_t sum_par(const std::uint32_t* data, std::uint64_t count) {
  std::uint32_t total = 0;
#pragma omp parallel for schedule(static) reduction(+ : total)
  for (std::uint64_t i = 0; i < count; ++i) total += data[i];
  return total;
}

}  // namespace parsum
