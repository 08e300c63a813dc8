#include <thread>
#include <vector>

#include "block_sum.h"
#include "parsum/kernels/kernels.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

namespace parsum {

std::uint32_t sum_loc_cpp(const std::uint32_t* data, std::uint64_t count) {
  const std::uint32_t workers = get_num_threads();
  std::vector<p_t> partials(workers);
  // jthread joins on destruction: if starting worker w throws, the workers
  // already running are joined while the exception leaves this function.
  std::vector<std::jthread> handles(workers);

  auto worker = [data, count, workers, &partials](std::uint32_t w) {
    const worker_scope scope(w);
    const auto [begin, end] = get_range(count, w, workers);
    partials[w].value = internal::block_sum(data, begin, end);
  };

  for (std::uint32_t w = 0; w < workers; ++w) {
    handles[w] = std::jthread(worker, w);
  }
  for (std::jthread& handle : handles) handle.join();

  std::uint32_t total = 0;
  for (const p_t& partial : partials) total += partial.value;
  return total;
}

}  // namespace parsum
