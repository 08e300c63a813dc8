#include "parsum/kernels/read_reference.h"

#include <algorithm>

#include "block_sum.h"

namespace parsum {

std::uint32_t read_reference(const std::uint32_t* data, std::uint64_t count,
                             std::uint32_t threads) {
  constexpr std::uint64_t kChunk = (std::uint64_t{1} << 20) / sizeof(*data);
  const std::uint64_t chunks = (count + kChunk - 1) / kChunk;
  std::uint32_t total = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) \
    reduction(+ : total)
  for (std::uint64_t c = 0; c < chunks; ++c) {
    const std::uint64_t begin = c * kChunk;
    total += internal::block_sum(data, begin, std::min(begin + kChunk, count));
  }
  return total;
}

}  // namespace parsum
