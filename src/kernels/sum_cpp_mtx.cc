#include <mutex>
#include <thread>
#include <vector>

#include "block_sum.h"
#include "parsum/kernels/kernels.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

namespace parsum {

std::uint32_t sum_cpp_mtx(const std::uint32_t* data, std::uint64_t count) {
  const std::uint32_t workers = get_num_threads();
  std::mutex total_mutex;
  std::uint32_t total = 0;
  // Declared after what the workers reference, so that on an exception the
  // handles are joined before the mutex and total go away.
  std::vector<std::jthread> handles(workers - 1);

  auto worker = [workers, &total_mutex, &total, data, count](std::uint32_t w) {
    const worker_scope scope(w);
    const auto [begin, end] = get_range(count, w, workers);
    const std::uint32_t local = internal::block_sum(data, begin, end);
    const std::lock_guard<std::mutex> lock(total_mutex);
    total += local;
  };

  for (std::uint32_t k = 0; k + 1 < workers; ++k) {
    handles[k] = std::jthread(worker, k + 1);
  }
  worker(0);
  for (std::jthread& handle : handles) handle.join();
  return total;
}

}  // namespace parsum
