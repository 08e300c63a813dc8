#include "block_sum.h"
#include "parsum/kernels/kernels.h"

namespace parsum {

std::uint32_t sum(const std::uint32_t* data, std::uint64_t count) {
  // The contiguous-block kernels' own loop, over one block: the baseline
  // they are set against reads at the same per-core pace.
  return internal::block_sum(data, 0, count);
}

}  // namespace parsum
