/*
 * Sums the array with one block per thread of the budget, each block's sum added once to a shared
 * total under a mutex.
 */
#include "block_sum.h"
#include "parsum/kernels/kernels.h"
#include "parsum/work/thread_budget.h"
#include "thread_structure.h"

namespace parsum {

std::uint32_t sum_cpp_mtx(const std::uint32_t* data, std::uint64_t count) {
  return internal::mutex_total_sum(
      data, count, get_num_threads(),
      [](const std::uint32_t* d, std::uint64_t begin, std::uint64_t end) {
        return internal::block_sum(d, begin, end);
      });
}

}  // namespace parsum
