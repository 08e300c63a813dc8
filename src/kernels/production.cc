#include "parsum/kernels/production.h"

// clang 14 vectorises no OpenMP + reduction loop of this form (sum_par's
// neither): it cannot match the reduction in the outlined loop, and warns
// that it could not honour simd. g++ vectorises it, and g++ builds are the
// ones measured.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpass-failed"
#endif

namespace parsum {

std::uint32_t omp_simd(const std::uint32_t* data, std::uint64_t count) {
  std::uint32_t total = 0;
#pragma omp parallel for simd reduction(+ : total)
  for (std::uint64_t i = 0; i < count; ++i) total += data[i];
  return total;
}

}  // namespace parsum
