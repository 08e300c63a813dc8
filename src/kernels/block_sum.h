#ifndef PARSUM_KERNELS_BLOCK_SUM_H_
#define PARSUM_KERNELS_BLOCK_SUM_H_

#include <cstdint>

namespace parsum::internal {

// The private, vectorised inner loop of every contiguous-block kernel.
//
// Unrolled so that four vector loads go per loop branch: the single-load
// loop the compiler emits otherwise ran at 28 instead of 36 GB/s on one core
// whenever the linker happened to place it across a 64-byte boundary.
inline std::uint32_t block_sum(const std::uint32_t* data, std::uint64_t begin,
                               std::uint64_t end) {
  std::uint32_t local = 0;
#pragma GCC unroll 4
  for (std::uint64_t i = begin; i < end; ++i) local += data[i];
  return local;
}

}  // namespace parsum::internal

#endif  // PARSUM_KERNELS_BLOCK_SUM_H_
