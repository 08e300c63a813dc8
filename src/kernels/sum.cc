#include "parsum/kernels/kernels.h"

namespace parsum {

std::uint32_t sum(const std::uint32_t* data, std::uint64_t count) {
  std::uint32_t total = 0;
  // A 64-bit index: a 32-bit one would overflow for 2^31 elements or more.
  // Unrolled for the reason given in block_sum.h.
#pragma GCC unroll 4
  for (std::uint64_t i = 0; i < count; ++i) total += data[i];
  return total;
}

}  // namespace parsum
