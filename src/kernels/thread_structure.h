#ifndef PARSUM_KERNELS_THREAD_STRUCTURE_H_
#define PARSUM_KERNELS_THREAD_STRUCTURE_H_

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "parsum/kernels/kernels.h"
#include "parsum/sync/barrier.h"
#include "parsum/work/thread_budget.h"
#include "parsum/work/worker_placement.h"

// The thread structures of the thread-library kernels, each written once
// over its block loop: `loop(data, begin, end)` sums one worker's block of
// get_range on that worker's thread. The kernels instantiate them with
// their own loop, their design skeletons (read_reference.h) with the read
// reference's, so a skeleton starts, places, divides and combines exactly as
// its kernel does and differs from it in the loop alone. Header only,
// private to the kernels.

namespace parsum::internal {

// `workers` started threads, worker w placed as w; the caller joins them
// and adds the partials.
template <class BlockLoop>
std::uint32_t all_started_sum(const std::uint32_t* data, std::uint64_t count,
                              std::uint32_t workers, BlockLoop loop) {
  std::vector<p_t> partials(workers);
  // jthread joins on destruction: if starting worker w throws, the workers
  // already running are joined while the exception leaves this function.
  std::vector<std::jthread> handles(workers);

  auto worker = [data, count, workers, &partials, loop](std::uint32_t w) {
    const worker_scope scope(w);
    const auto [begin, end] = get_range(count, w, workers);
    partials[w].value = loop(data, begin, end);
  };

  for (std::uint32_t w = 0; w < workers; ++w) {
    handles[w] = std::jthread(worker, w);
  }
  for (std::jthread& handle : handles) handle.join();

  std::uint32_t total = 0;
  for (const p_t& partial : partials) total += partial.value;
  return total;
}

// The caller as worker 0 and `workers` - 1 started threads; the partials
// are combined as a binary tree, one barrier phase per round.
template <class BlockLoop>
std::uint32_t barrier_tree_sum(const std::uint32_t* data, std::uint64_t count,
                               std::uint32_t workers, BlockLoop loop) {
  Barrier barrier(workers);
  std::vector<p_t> partials(workers);
  std::vector<std::jthread> handles(workers - 1);

  // Every worker makes the same number of barrier calls, 1 + ceil(log2 T):
  // the loop bound depends on T alone. In a round, slot w + stride is read
  // only by w, and written by nobody; the barrier after the round orders
  // those reads and writes before the next round's.
  auto worker = [workers, &barrier, &partials, data, count,
                 loop](std::uint32_t w) {
    const worker_scope scope(w);
    const auto [begin, end] = get_range(count, w, workers);
    partials[w].value = loop(data, begin, end);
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

// The caller as worker 0 and `workers` - 1 started threads, each adding
// its block's sum to one total under a mutex.
template <class BlockLoop>
std::uint32_t mutex_total_sum(const std::uint32_t* data, std::uint64_t count,
                              std::uint32_t workers, BlockLoop loop) {
  std::mutex total_mutex;
  std::uint32_t total = 0;
  // Declared after what the workers reference, so that on an exception the
  // handles are joined before the mutex and total go away.
  std::vector<std::jthread> handles(workers - 1);

  auto worker = [workers, &total_mutex, &total, data, count,
                 loop](std::uint32_t w) {
    const worker_scope scope(w);
    const auto [begin, end] = get_range(count, w, workers);
    const std::uint32_t local = loop(data, begin, end);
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

}  // namespace parsum::internal

#endif  // PARSUM_KERNELS_THREAD_STRUCTURE_H_
