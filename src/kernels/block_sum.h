#ifndef PARSUM_KERNELS_BLOCK_SUM_H_
#define PARSUM_KERNELS_BLOCK_SUM_H_

#include <cstdint>

namespace parsum::internal {

// The private, vectorisable inner loop of every contiguous-block kernel.
inline std::uint32_t block_sum(const std::uint32_t* data, std::uint64_t begin,
                               std::uint64_t end) {
  std::uint32_t local = 0;
  for (std::uint64_t i = begin; i < end; ++i) local += data[i];
  return local;
}

}  // namespace parsum::internal

#endif  // PARSUM_KERNELS_BLOCK_SUM_H_
