#include <thread>
#include <vector>

#include "block_sum.h"
#include "parsum/kernels/kernels.h"
#include "parsum/sync/barrier.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

namespace parsum {

std::uint32_t sum_cpp_bar(const std::uint32_t* data, std::uint64_t count) {
  const std::uint32_t workers = get_num_threads();
  Barrier barrier(workers);
  std::vector<p_t> partials(workers);
  std::vector<std::jthread> handles(workers - 1);

  // Every worker makes the same number of barrier calls, 1 + ceil(log2 T):
  // the loop bound depends on T alone. In a round, slot w + stride is read
  // only by w, and written by nobody; the barrier after the round orders
  // those reads and writes before the next round's.
  auto worker = [workers, &barrier, &partials, data, count](std::uint32_t w) {
    const worker_scope scope(w);
    const auto [begin, end] = get_range(count, w, workers);
    partials[w].value = internal::block_sum(data, begin, end);
    barrier.arrive_and_wait();
    for (std::uint64_t stride = 1, span = 2; stride < workers;
         stride = span, span *= 2) {
      if (w + stride < workers && w % span == 0) {
        partials[w].value += partials[w + stride].value;
      }
      barrier.arrive_and_wait();
    }
  };

  std::uint32_t started = 0;
  try {
    for (std::uint32_t k = 0; k + 1 < workers; ++k) {
      handles[k] = std::jthread(worker, k + 1);
      ++started;
    }
  } catch (...) {
    // The running workers wait at the barrier for all T participants and
    // would wait forever. Withdrawing the caller and the workers that never
    // started lets them finish their rounds; the handles' destructors then
    // join them.
    barrier.arrive_and_drop(workers - started);
    throw;
  }
  worker(0);
  for (std::jthread& handle : handles) handle.join();
  return partials[0].value;
}

}  // namespace parsum
