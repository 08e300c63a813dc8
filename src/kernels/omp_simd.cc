/*
 * Sums modulo 2^32 across OpenMP threads and SIMD lanes, whose private totals the reduction
 * combines.
 */
#include "parsum/kernels/production.h"

namespace parsum {

std::uint32_t omp_simd(const std::uint32_t* data, std::uint64_t count) {
  std::uint32_t total = 0;
#pragma omp parallel for simd reduction(+ : total)
  for (std::uint64_t i = 0; i < count; ++i) total += data[i];
  return total;
}

}  // namespace parsum
